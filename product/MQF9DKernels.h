#pragma once

#include "MQF9DNetwork.h"

#include <array>
#include <cstddef>
#include <span>

// The signal path's inner loop, behind one interface: a design run at the host rate (HostRateFilter).
// The portable kernel is plain C++ and builds on every processor; it is the one the others are
// checked against. The vector kernels are one source on xsimd, built once for each instruction set
// and listed in MQF9DKernels.cpp, where the fastest one this processor runs is chosen.
namespace QLT::MQF9DKernels
{
using MQF9DNetwork::numSections;
using MQF9DNetwork::numTaps;

/** The oversampled cascade's states: (s1, s2) of each transposed direct-form II section, in order. */
inline constexpr int numStates = 2 * numSections;
using SectionStates = std::array<double, numStates>;

/** One channel's filter at the host rate: its modes, three pairs of coordinates. */
inline constexpr int numModes = numStates;
using State = std::array<double, numModes>;

/** The input samples before the current one that a hand-over reads: the interpolator's history. */
inline constexpr int historyLength = numTaps - 1;

/** Host samples the vector kernels advance the modes by at once. */
inline constexpr int blockLength = 8;

/** One oversampled step of a cascade on one channel: its output, the states advanced. */
template <typename Real>
Real stepSections (const MQF9DNetwork::Coefficients& k, std::array<Real, numStates>& s, Real x) noexcept
{
    for (std::size_t j = 0; j < (std::size_t) numSections; ++j)
    {
        const auto* b = k.data() + 5 * j;
        const Real y = (Real) b[0] * x + s[2 * j];
        s[2 * j] = (Real) b[1] * x - (Real) b[2] * y + s[2 * j + 1];
        s[2 * j + 1] = (Real) b[3] * x - (Real) b[4] * y;
        x = y;
    }

    return x;
}

/** A design's sections as the engine runs them: without a change, "interpolate to F times the rate,
    run the sections, keep phase 0" is a linear filter at the host rate, and this is its exact
    equivalent: a 33-tap FIR on the input plus three pairs of modes fed by the input 32 samples
    back (16 at F = 1). Its derivation is at the constructor. */
struct HostRateFilter
{
    HostRateFilter() = default;
    HostRateFilter (const MQF9DNetwork::Coefficients& sections, const MQF9DNetwork::InterpolationTable& taps,
                    int factor);

    /** The modes of a filter whose sections hold `states` at host sample n, given x[n - 1], x[n - 2],
        ... x[n - 32] at history[-1] to history[-32]. */
    State handOver (const SectionStates& states, const double* history) const noexcept;

    MQF9DNetwork::Coefficients sections {};

    // One host sample: y[n] = sum over k of fir[k] x[n - k] + sum over pairs of q0; each pair then
    // steps to (q0, q1) = modes (q0, q1) + feed x[n - feedLag], modes row by row.
    int feedLag = historyLength;
    std::array<double, numTaps> fir {};
    // The same taps for one sample at a time in vectors: past[j] takes x[n - 32 + j], fir[0] x[n].
    alignas (64) std::array<double, historyLength> past {};
    std::array<double, 4 * numSections> modes {};
    std::array<double, numModes> feed {};

    // Eight host samples at once, lane t for sample n + t: the outputs sum x[n + r - 32] weights[r]
    // (the FIR, and the modes' response to the samples fed inside the block) and q[m] fromModes[m].
    // The modes, lanes 0 to 5, become q diagonal + (q, each pair's two lanes swapped) cross, plus sum
    // over t of x[n + t - feedLag] fed[t]: each pair advances on its own. Lane t's weights are zero
    // outside rows firstWeight to endWeight - 8 + t.
    struct Block
    {
        alignas (64) std::array<std::array<double, blockLength>, historyLength + blockLength> weights;
        alignas (64) std::array<std::array<double, blockLength>, numModes> fromModes;
        alignas (64) std::array<double, blockLength> diagonal, cross;
        alignas (64) std::array<std::array<double, blockLength>, blockLength> fed;
        std::size_t firstWeight, endWeight;
    };
    Block block {};

    // The hand-over: modes = toModes S - sum over j of fromHistory[j - 1] x[n - j].
    std::array<State, numStates> toModes {};
    std::array<State, historyLength> fromHistory {};
};

/** One channel's part in a run of a filter: host sample i reads input[i - k] (historyLength samples
    before the first) and writes output[i]. */
struct Channel
{
    State* state;
    const double* input;
    double* output;
};

struct Kernel
{
    const char* name;

    /** True if this processor runs the kernel. */
    bool (*isSupported)();

    /** Runs the filter through host samples `from` to `to - 1` for each channel, from its state on. */
    void (*filter) (const HostRateFilter& filter, std::span<const Channel> channels, int from, int to);

    /** The largest magnitude among `n` samples, all of them numbers. */
    double (*peak) (const double* x, int n);
};

/** Every kernel, the portable one first. */
std::span<const Kernel> all();

/** The fastest kernel this processor runs. */
const Kernel& fastest();

/** A kernel by name, if this processor runs it. */
const Kernel* find (const char* name);

/** `y` plus the modes' output at a host sample, each pair's first coordinate, in order. */
inline double plusModesOutput (const State& q, double y) noexcept
{
    for (std::size_t p = 0; p < (std::size_t) numSections; ++p)
        y += q[2 * p];

    return y;
}

/** One host sample of the modes: advances them by the sample fed to them. Always inlined, so that
    no copy built for one kernel's instruction set is linked in for another's. */
[[gnu::always_inline]] inline void advanceModes (const HostRateFilter& f, State& q, const double* x) noexcept
{
    const auto fed = x[-f.feedLag];
    for (std::size_t p = 0; p < (std::size_t) numSections; ++p)
    {
        const auto* m = f.modes.data() + 4 * p;
        const auto q0 = q[2 * p], q1 = q[2 * p + 1];
        q[2 * p] = m[0] * q0 + m[1] * q1 + f.feed[2 * p] * fed;
        q[2 * p + 1] = m[2] * q0 + m[3] * q1 + f.feed[2 * p + 1] * fed;
    }
}

namespace Portable
{
    /** One host sample of the filter on one channel, sums in order: the portable kernel's work. */
    inline double step (const HostRateFilter& f, State& q, const double* x) noexcept
    {
        auto y = 0.0;
        for (std::size_t k = 0; k < (std::size_t) numTaps; ++k)
            y += f.fir[k] * x[-(std::ptrdiff_t) k];

        y = plusModesOutput (q, y);
        advanceModes (f, q, x);
        return y;
    }
} // namespace Portable

extern const Kernel portable;
} // namespace QLT::MQF9DKernels
