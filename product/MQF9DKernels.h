#pragma once

#include <array>

// The signal path's one vectorised kernel, the interpolation filter, in an instruction-set variant
// for each kind of x86-64 processor, chosen at run time.
namespace QLT::MQF9DKernels
{
// Each phase of the interpolation filter has 33 taps (the prototype 32 F + 1); up to 4 phases.
static constexpr int numTaps = 33;
static constexpr int maxFactor = 4;

/** How many host samples the kernel computes at once; a multiple of its vector width. */
static constexpr int width = 8;

using Taps = std::array<std::array<double, numTaps>, maxFactor>;

/** Computes, for host samples i = 0 .. n - 1 (n rounded up to a multiple of `width`) and phases
    p < factor, phases[p][i] = sum over k of taps[p][k] * input[i - k], summed in order of
    increasing k. `input` points at the first new sample; the 32 samples before it are the history.
*/
using Interpolate = void (*) (const Taps& taps, int factor, const double* input, int n, double* const* phases);

enum class InstructionSet
{
    baseline, // SSE2, which every x86-64 processor has: the same bits as a sample-by-sample sum
    avx2      // AVX2 with FMA: four samples at once, products fused with their sums
};

/** The kernel for an instruction set, or nullptr if this processor lacks it. */
Interpolate interpolate (InstructionSet set);

/** The fastest kernel this processor runs. */
InstructionSet fastest();

const char* name (InstructionSet set);
} // namespace QLT::MQF9DKernels
