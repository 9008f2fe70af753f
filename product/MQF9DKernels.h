#pragma once

#include "MQF9DNetwork.h"

#include <array>
#include <cstddef>
#include <span>

// The signal path's inner loops, behind one interface: the interpolation filter and the filter
// cascade. The portable kernel is plain C++ and builds on every processor; it is the one the
// others are checked against. Faster kernels for an instruction set live in files of their own
// and are listed in MQF9DKernels.cpp, where the fastest one this processor runs is chosen.
namespace QLT::MQF9DKernels
{
using MQF9DNetwork::maxFactor;
using MQF9DNetwork::numSections;
using MQF9DNetwork::numTaps;
using Taps = MQF9DNetwork::InterpolationTable;

/** One channel's filter: the two states (s1, s2) of each transposed direct-form II section, in
    order. Every kernel keeps states in this layout. */
inline constexpr int numStates = 2 * numSections;
using State = std::array<double, numStates>;

/** N oversampled steps of a cascade as one linear map, column by column: columns 0 to 5 take the
    six states, columns 6 on the N inputs; rows 0 to 5 give the states after the N steps, rows 6 on
    the outputs at the steps that are host samples (steps 0, F, 2 F, ...: N / F of them). Kernels
    with wide vectors run blocks of steps this way. */
template <int N>
struct StepMapOf
{
    static constexpr int numSteps = N;
    static constexpr int numRows = 16;
    alignas (64) std::array<std::array<double, numRows>, (std::size_t) (numStates + numSteps)> columns;
};

/** The blocks most of a run goes through. */
using StepMap = StepMapOf<8>;

/** Half a block: the one host sample at F = 4 that whole blocks leave over. */
using HalfStepMap = StepMapOf<4>;

/** A cascade as the kernels run it: its sections, and the same sections' blocks of steps. */
struct Cascade
{
    Cascade() = default;
    Cascade (const MQF9DNetwork::Coefficients& sections, int factor);

    MQF9DNetwork::Coefficients coefficients {};
    StepMap map {};
    HalfStepMap halfMap {};
};

/** One channel's part in a run of a cascade. Step t of the run takes input[t % F][t / F]; the steps
    that are host samples (t % F == 0) write output[t / F]. */
struct Channel
{
    State* state;
    const double* const* input; // by phase, then host sample
    double* output; // by host sample
};

struct Kernel
{
    const char* name;

    /** True if this processor runs the kernel. */
    bool (*isSupported)();

    /** For host samples i = 0 .. n - 1 and phases p < factor (2 or 4: without oversampling there is
        nothing to interpolate), phases[p][i] = sum over k of taps[p][k] * input[i - k], for taps
        symmetric as the prototype's are. `input` points at the first new sample; the 32 samples
        before it are the history. */
    void (*interpolate) (const Taps& taps, int factor, const double* input, int n, double* const* phases);

    /** Runs the cascade through steps `from` to `to - 1` for each channel, from its state on. */
    void (*filter) (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to);
};

/** Every kernel, the portable one first. */
std::span<const Kernel> all();

/** The fastest kernel this processor runs. */
const Kernel& fastest();

/** A kernel by name, if this processor runs it. */
const Kernel* find (const char* name);

//==============================================================================
// The portable kernel's parts, which the others use where their own do not apply.
namespace Portable
{
    /** One oversampled step of the cascade on one channel: its output, the states advanced. */
    inline double step (const MQF9DNetwork::Coefficients& k, State& s, double x) noexcept
    {
        for (std::size_t j = 0; j < (std::size_t) numSections; ++j)
        {
            const auto* b = k.data() + 5 * j;
            const auto y = b[0] * x + s[2 * j];
            s[2 * j] = b[1] * x - b[2] * y + s[2 * j + 1];
            s[2 * j + 1] = b[3] * x - b[4] * y;
            x = y;
        }

        return x;
    }

    void filter (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to);
    void interpolate (const Taps& taps, int factor, const double* input, int n, double* const* phases);

    /** Samples `from` to `n - 1` of the interpolation, one at a time: the tail that a kernel's
        vectors do not fill. */
    void interpolateTail (const Taps& taps, int factor, const double* input, int from, int n, double* const* phases);
} // namespace Portable

extern const Kernel portable;

//==============================================================================
/** Runs K channels' cascade (given by its map of N steps) through `count` whole blocks of steps
    from step `start`, a host sample: step t of block b takes input[t % F][start / F + (N b + t) / F]. */
template <typename Map>
using RunBlocksOf = void (*) (const Map& map, const Channel* channels, int start, int count);

/** A kernel's block runners, for pairs of channels and a single one. */
struct BlockRunners
{
    RunBlocksOf<StepMap> pairs, single;
    RunBlocksOf<HalfStepMap> halfPairs, halfSingle;
};

/** A run of a kernel with block runners: whole blocks two channels at a time, whose chains
    interleave, then a half block where one fits; the steps up to the first host sample and after
    the last block one at a time. */
void filterInBlocks (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to,
                     const BlockRunners& runners);
} // namespace QLT::MQF9DKernels
