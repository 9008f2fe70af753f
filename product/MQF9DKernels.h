#pragma once

#include "MQF9DNetwork.h"

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

// The signal path's inner loop, behind one interface: a design run at the host rate (HostRateFilter).
// The portable kernel is plain C++ and builds on every processor; it is the one the others are
// checked against. The vector kernel is one template over xsimd's instruction sets
// (MQF9DKernelsSimd.h), instantiated once for each set in a file built with that set's flags; the
// table in MQF9DKernels.cpp lists them, and the fastest one this processor runs is chosen.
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

    // One host sample: y[n] = sum over k of fir[k] x[n - k] + sum over pairs of q0; then each
    // coordinate of a pair takes itself times diagonal, its partner times cross, and x[n - feedLag]
    // times feed (see advancePair).
    int feedLag = historyLength;
    std::array<double, numTaps> fir {};
    // The same taps oldest first, for a dot product: past[j] takes x[n - 32 + j], fir[0] x[n].
    alignas (64) std::array<double, historyLength> past {};
    std::array<double, numModes> diagonal {}, cross {}, feed {};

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

/** The vector kernel for one of xsimd's instruction sets (MQF9DKernelsSimd.h). */
template <class Arch>
struct VectorKernel
{
    static void filter (const HostRateFilter& filter, std::span<const Channel> channels, int from, int to);
    static double peak (const double* x, int n);
};

// What every kernel shares, for a sample type T that is double or one of xsimd's batches of doubles.
// Always inlined: a copy built with one instruction set's flags must never be linked in for another.

template <typename T>
[[gnu::always_inline]] inline T multiplyAdd (T a, T b, T c) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
        return a * b + c;
    else
        return fma (a, b, c); // xsimd's, found by the argument type
}

/** A pair of modes advanced by some host samples: each coordinate takes itself times `diagonal`,
    its partner times `cross`, and what the samples feed it. For double, one coordinate; for a
    batch, whole pairs, with `partner` their lanes swapped. */
template <typename T>
[[gnu::always_inline]] inline T advancePair (T q, T partner, T diagonal, T cross, T fed) noexcept
{
    return multiplyAdd (cross, partner, multiplyAdd (diagonal, q, fed));
}

template <typename T>
[[gnu::always_inline]] inline T load (const double* x) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
        return *x;
    else
        return T::load_unaligned (x);
}

template <typename T>
[[gnu::always_inline]] inline double sumOfLanes (T x) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
        return x;
    else
        return hadd (x); // xsimd's, found by the argument type
}

/** One host sample of the filter on one channel, its FIR as a dot product in vectors of T. */
template <typename T>
[[gnu::always_inline]] inline double step (const HostRateFilter& f, State& q, const double* x) noexcept
{
    constexpr std::size_t width = sizeof (T) / sizeof (double);
    static_assert (historyLength % (2 * width) == 0);

    // Two sums, so that two chains of multiply-adds overlap.
    T even (0.0), odd (0.0);
    for (std::size_t j = 0; j < (std::size_t) historyLength; j += 2 * width)
    {
        even = multiplyAdd (load<T> (f.past.data() + j), load<T> (x - historyLength + j), even);
        odd = multiplyAdd (load<T> (f.past.data() + j + width), load<T> (x - historyLength + j + width), odd);
    }

    // The newest sample's tap and the modes' output do not wait for the dot product's sum.
    auto y = f.fir[0] * x[0];
    for (std::size_t p = 0; p < (std::size_t) numSections; ++p)
        y += q[2 * p];

    // All from the old ones, then stored together: a store to the modes between them could, as far as
    // the compiler knows, change the filter's numbers, which would keep it from doing them side by side.
    const auto fed = x[-f.feedLag];
    State next;
    for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
        next[m] = advancePair (q[m], q[m ^ 1], f.diagonal[m], f.cross[m], f.feed[m] * fed);

    q = next;

    return sumOfLanes (even + odd) + y;
}

extern const Kernel portable;
} // namespace QLT::MQF9DKernels
