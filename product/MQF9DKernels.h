#pragma once

#include <array>

// The signal path's vectorised kernels, the interpolation filter and the filter cascade, in an
// instruction-set variant for each kind of x86-64 processor, chosen at run time.
namespace QLT::MQF9DKernels
{
// Each phase of the interpolation filter has 33 taps (the prototype 32 F + 1); up to 4 phases.
static constexpr int numTaps = 33;
static constexpr int maxFactor = 4;

/** The kernels compute host samples in groups that divide this; buffers hold n rounded up to it. */
static constexpr int width = 16;

using Taps = std::array<std::array<double, numTaps>, maxFactor>;

/** Computes, for host samples i = 0 .. n - 1 (n rounded up to a multiple of `width`) and phases
    p < factor (2 or 4: without oversampling there is nothing to interpolate), phases[p][i] = sum
    over k of taps[p][k] * input[i - k], for taps symmetric as the prototype's are. `input` points
    at the first new sample; the 32 samples before it are the history.
*/
using Interpolate = void (*) (const Taps& taps, int factor, const double* input, int n, double* const* phases);

/** Eight oversampled steps of a filter cascade as one linear map, column by column: columns 0-5
    take the six states, columns 6-13 the eight inputs; rows 0-5 give the states after the eight
    steps, rows 6 on the outputs at the steps that are host samples (steps 0, F, 2 F, ...: 8 / F of
    them). */
struct StepMap
{
    static constexpr int numStates = 6;
    static constexpr int numSteps = 8;
    static constexpr int numRows = 16;
    alignas (32) std::array<std::array<double, numRows>, numStates + numSteps> columns;
};

/** One channel's filter, run by a block kernel. */
struct FilterJob
{
    const StepMap* map;
    double* state;
    const double* const* phases; // the channel's filter input, by phase and host sample
    double* outputs; // by host sample
};

/** Runs each job's filter through blocks `first` to `first + count - 1` of StepMap::numSteps steps. */
using RunBlocks = void (*) (int factor, const FilterJob* jobs, int numJobs, int first, int count);

enum class InstructionSet
{
    baseline, // SSE2, which every x86-64 processor has: symmetric taps folded, filters step by step
    avx2 // AVX2 with FMA: four samples at once, products fused with their sums, filters in blocks
};

/** The kernel for an instruction set, or nullptr if this processor lacks it. */
Interpolate interpolate (InstructionSet set);

/** The block kernel for an instruction set, or nullptr where a cascade run step by step is faster. */
RunBlocks runBlocks (InstructionSet set);

/** The fastest kernel this processor runs. */
InstructionSet fastest();

const char* name (InstructionSet set);
} // namespace QLT::MQF9DKernels
