#pragma once

#include "MQF9DKernels.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

// GCC 12 takes the undefined upper half that its own AVX-512 header leaves on purpose for a use
// of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <xsimd/xsimd.hpp>
#pragma GCC diagnostic pop

// The vector kernel, written once over xsimd's instruction sets: blocks of eight host samples, the
// FIR across them and the modes advanced by one map; single samples a step at a time. Each set's
// instantiation is a file of its own built with that set's flags (MQF9DKernelsSse2.cpp, ...), and
// everything here is a template over the set, so that no function built for one set stands in for
// another's at link time.
namespace QLT::MQF9DKernels
{
/** Swaps the two lanes of each pair of modes; a pair never straddles vectors, since every width is
    even. A set without xsimd's swizzle of doubles has a specialisation in its own file. */
template <class Arch>
struct PairSwap
{
    static constexpr std::uint64_t get (std::size_t lane, std::size_t) { return lane ^ 1; }

    static xsimd::batch<double, Arch> apply (xsimd::batch<double, Arch> x)
    {
        return xsimd::swizzle (x, xsimd::make_batch_constant<xsimd::batch<std::uint64_t, Arch>, PairSwap>());
    }
};

namespace Vector
{
    template <class Arch>
    using Batch = xsimd::batch<double, Arch>;

    template <class Arch>
    inline constexpr std::size_t width = Batch<Arch>::size;

    // A block's eight lanes in vectors of the set's width; the six modes in as few.
    template <class Arch>
    inline constexpr std::size_t vectors = blockLength / width<Arch>;

    template <class Arch>
    inline constexpr std::size_t modeVectors = (numModes + width<Arch> - 1) / width<Arch>;

    /** The modes of a few channels, in lanes as a block's rows have them. */
    template <std::size_t numChannels>
    using Modes = std::array<std::array<double, blockLength>, numChannels>;

    /** The same in registers. */
    template <class Arch, std::size_t numChannels>
    using ModeVectors = std::array<std::array<Batch<Arch>, modeVectors<Arch>>, numChannels>;

    /** The outputs of a few blocks of a few channels, each vector summed in independent parts. */
    template <class Arch, std::size_t numChannels, std::size_t numBlocks, std::size_t numSplits>
    using Sums =
        std::array<std::array<std::array<std::array<Batch<Arch>, numSplits>, vectors<Arch>>, numBlocks>, numChannels>;

    // The rows of a block's weights that a run reads: all of them, or at F = 1, where the
    // interpolator is a delay of 16 samples and feeds the modes from there, only those that lag
    // 16 to 16 + t samples behind lane t. Lane t reads no row past end - 8 + t.
    constexpr auto numWeights = std::tuple_size_v<decltype (HostRateFilter::Block::weights)>;
    constexpr std::size_t delay = historyLength / 2;

    struct AllRows
    {
        static constexpr std::size_t first = 0, end = numWeights;
    };

    struct DelayRows
    {
        static constexpr std::size_t first = historyLength - delay, end = numWeights - delay;
    };

    template <class Arch>
    [[gnu::always_inline]] inline Batch<Arch> lanes (const std::array<double, blockLength>& row, std::size_t v)
    {
        return Batch<Arch>::load_aligned (row.data() + v * width<Arch>);
    }

    /** The modes of a few channels advanced by the block from host sample `i`. What the block's
        samples feed them is off the chain from one block to the next; on it, each pair's own course
        is two multiply-adds deep. */
    template <class Arch, std::size_t numChannels>
    [[gnu::always_inline]] inline void advance (const HostRateFilter& f, const Channel* channels,
                                                ModeVectors<Arch, numChannels>& q, int i)
    {
        const auto& block = f.block;

        for (std::size_t c = 0; c < numChannels; ++c)
        {
            const auto* fedSamples = channels[c].input + i - f.feedLag;

            for (std::size_t v = 0; v < modeVectors<Arch>; ++v)
            {
                Batch<Arch> fed[2] = { Batch<Arch> (0.0), Batch<Arch> (0.0) };
                for (std::size_t t = 0; t < (std::size_t) blockLength; ++t)
                    fed[t % 2] = xsimd::fma (lanes<Arch> (block.fed[t], v), Batch<Arch> (fedSamples[t]), fed[t % 2]);

                q[c][v] = advancePair (q[c][v], PairSwap<Arch>::apply (q[c][v]), lanes<Arch> (block.diagonal, v),
                                       lanes<Arch> (block.cross, v), fed[0] + fed[1]);
            }
        }
    }

    /** The modes through a few blocks, each block's starting modes stored for its outputs. */
    template <class Arch, std::size_t numChannels, std::size_t numBlocks>
    [[gnu::always_inline]] inline void advanceBlocks (const HostRateFilter& f, const Channel* channels,
                                                      ModeVectors<Arch, numChannels>& q,
                                                      std::array<Modes<numChannels>, numBlocks>& starts, int i)
    {
        for (std::size_t b = 0; b < numBlocks; ++b)
        {
            for (std::size_t c = 0; c < numChannels; ++c)
                for (std::size_t v = 0; v < modeVectors<Arch>; ++v)
                    q[c][v].store_aligned (starts[b][c].data() + v * width<Arch>);

            advance<Arch, numChannels> (f, channels, q, i + (int) (blockLength * b));
        }
    }

    /** The FIR of a few blocks: each input sample times its weights, so that every sample is read
        once for all blocks and every weight once for all channels. Unrolled whole, so that the sums
        stay in registers and the weights that are zero in every design are skipped as it compiles. */
    template <class Arch, typename Rows, std::size_t numChannels, std::size_t numBlocks, std::size_t numSplits>
    [[gnu::always_inline]] inline void addFir (const HostRateFilter& f, const Channel* channels,
                                               Sums<Arch, numChannels, numBlocks, numSplits>& sums, int i)
    {
        constexpr auto numSamples = Rows::end + blockLength * (numBlocks - 1);
        constexpr auto first = (std::ptrdiff_t) (numWeights - blockLength);

#pragma GCC unroll 128
        for (std::size_t r = Rows::first; r < numSamples; ++r)
        {
            Batch<Arch> x[numChannels];
            for (std::size_t c = 0; c < numChannels; ++c)
                x[c] = Batch<Arch> (channels[c].input[i + (std::ptrdiff_t) r - first]);

            for (std::size_t b = 0; b < numBlocks; ++b)
            {
                if (r < blockLength * b + Rows::first || r - blockLength * b >= Rows::end)
                    continue;

                for (std::size_t v = 0; v < vectors<Arch>; ++v)
                {
                    // The last rows weigh only the later lanes.
                    const auto row = r - blockLength * b, lastLane = (v + 1) * width<Arch> - 1;
                    if (row > Rows::end - blockLength + lastLane)
                        continue;

                    const auto weight = lanes<Arch> (f.block.weights[row], v);
                    for (std::size_t c = 0; c < numChannels; ++c)
                    {
                        auto& sum = sums[c][b][v][r % numSplits];
                        sum = xsimd::fma (weight, x[c], sum);
                    }
                }
            }
        }
    }

    /** The outputs' part of the modes each block started from. */
    template <class Arch, std::size_t numChannels, std::size_t numBlocks, std::size_t numSplits>
    [[gnu::always_inline]] inline void addModesOutput (const HostRateFilter& f,
                                                       const std::array<Modes<numChannels>, numBlocks>& starts,
                                                       Sums<Arch, numChannels, numBlocks, numSplits>& sums)
    {
        for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
            for (std::size_t v = 0; v < vectors<Arch>; ++v)
            {
                const auto weight = lanes<Arch> (f.block.fromModes[m], v);
                for (std::size_t b = 0; b < numBlocks; ++b)
                    for (std::size_t c = 0; c < numChannels; ++c)
                    {
                        auto& sum = sums[c][b][v][m % numSplits];
                        sum = xsimd::fma (weight, Batch<Arch> (starts[b][c][m]), sum);
                    }
            }
    }

    template <class Arch, std::size_t numChannels, std::size_t numBlocks, std::size_t numSplits>
    [[gnu::always_inline]] inline void storeOutputs (const Channel* channels,
                                                     const Sums<Arch, numChannels, numBlocks, numSplits>& sums, int i)
    {
        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t b = 0; b < numBlocks; ++b)
                for (std::size_t v = 0; v < vectors<Arch>; ++v)
                {
                    auto y = sums[c][b][v][0];
                    for (std::size_t s = 1; s < numSplits; ++s)
                        y += sums[c][b][v][s];

                    y.store_unaligned (channels[c].output + i + (std::ptrdiff_t) (blockLength * b + v * width<Arch>) );
                }
    }

    /** A few blocks of a few channels from host sample `i` on, their chains interleaved. Inlined
        where the blocks are run, so that the modes stay in registers from one call to the next. */
    template <class Arch, typename Rows, std::size_t numChannels, std::size_t numBlocks>
    [[gnu::always_inline]] inline void runBlocks (const HostRateFilter& f, const Channel* channels,
                                                  ModeVectors<Arch, numChannels>& q, int i)
    {
        // Independent sums per output vector, so that about eight chains of multiply-adds overlap.
        constexpr auto chains = numChannels * numBlocks * vectors<Arch>;
        constexpr auto numSplits = chains >= 8 ? 1 : 8 / chains;

        alignas (64) std::array<Modes<numChannels>, numBlocks> starts;
        advanceBlocks<Arch> (f, channels, q, starts, i);

        Sums<Arch, numChannels, numBlocks, numSplits> sums;
        for (auto& channel : sums)
            for (auto& block : channel)
                for (auto& vector : block)
                    vector.fill (Batch<Arch> (0.0));

        addFir<Arch, Rows> (f, channels, sums, i);
        addModesOutput<Arch> (f, starts, sums);
        storeOutputs<Arch> (channels, sums, i);
    }

    /** Vector v of a channel's modes, lanes past the sixth zero. Built from the modes one by one where
        they do not fill it: a copy into a wider array read back whole would wait for its stores. */
    template <class Arch, std::size_t... lane>
    [[gnu::always_inline]] inline Batch<Arch> loadModes (const State& q, std::size_t v, std::index_sequence<lane...>)
    {
        if ((v + 1) * width<Arch> <= numModes)
            return Batch<Arch>::load_unaligned (q.data() + v * width<Arch>);

        return Batch<Arch> { (v * width<Arch> + lane < numModes ? q[v * width<Arch> + lane] : 0.0)... };
    }

    template <class Arch>
    [[gnu::always_inline]] inline void storeModes (Batch<Arch> vector, State& q, std::size_t v)
    {
        if ((v + 1) * width<Arch> <= numModes)
            return vector.store_unaligned (q.data() + v * width<Arch>);

        alignas (64) std::array<double, width<Arch>> stored;
        vector.store_aligned (stored.data());
        for (auto m = v * width<Arch>; m < (std::size_t) numModes; ++m)
            q[m] = stored[m - v * width<Arch>];
    }

    /** Whole blocks from `from` on; returns where they end. Out of line, so that single samples do
        not pay for its frame. */
    template <class Arch, typename Rows, std::size_t numChannels>
    [[gnu::noinline]] int runBlocksFrom (const HostRateFilter& f, const Channel* channels, int from, int to)
    {
        ModeVectors<Arch, numChannels> q;
        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t v = 0; v < modeVectors<Arch>; ++v)
                q[c][v] = loadModes<Arch> (*channels[c].state, v, std::make_index_sequence<width<Arch>>());

        // Several blocks at a time where the registers hold their sums: four of one channel, whose
        // samples are then read once for four, or two of a pair.
        constexpr std::size_t numBlocks = vectors<Arch> >= 4 ? 1 : numChannels == 1 ? 4 : 2;
        auto i = from;
        for (; i + (int) (numBlocks * blockLength) <= to; i += (int) (numBlocks * blockLength))
            runBlocks<Arch, Rows, numChannels, numBlocks> (f, channels, q, i);

        for (; i + blockLength <= to; i += blockLength)
            runBlocks<Arch, Rows, numChannels, 1> (f, channels, q, i);

        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t v = 0; v < modeVectors<Arch>; ++v)
                storeModes<Arch> (q[c][v], *channels[c].state, v);

        return i;
    }

    template <class Arch, typename Rows, std::size_t numChannels>
    void run (const HostRateFilter& f, const Channel* channels, int from, int to)
    {
        // Short runs, as hosts' short blocks give, go a sample at a time.
        const auto i = to - from >= blockLength ? runBlocksFrom<Arch, Rows, numChannels> (f, channels, from, to) : from;

        // The modes stay where they are: a copy written a lane at a time and read back whole would
        // wait for its stores.
        for (std::size_t c = 0; c < numChannels; ++c)
            for (auto j = i; j < to; ++j)
                channels[c].output[j] = step<Batch<Arch>> (f, *channels[c].state, channels[c].input + j);
    }

    template <class Arch, typename Rows>
    void filterRows (const HostRateFilter& f, std::span<const Channel> channels, int from, int to)
    {
        // Channels in pairs where the registers hold both one's sums.
        constexpr auto pairs = vectors<Arch> <= 2;
        std::size_t c = 0;
        for (; pairs && c + 2 <= channels.size(); c += 2)
            run<Arch, Rows, 2> (f, channels.data() + c, from, to);

        for (; c < channels.size(); ++c)
            run<Arch, Rows, 1> (f, channels.data() + c, from, to);
    }
} // namespace Vector

template <class Arch>
void VectorKernel<Arch>::filter (const HostRateFilter& f, std::span<const Channel> channels, int from, int to)
{
    using namespace Vector;

    if (f.block.firstWeight >= DelayRows::first && f.block.endWeight <= DelayRows::end)
        filterRows<Arch, DelayRows> (f, channels, from, to);
    else
        filterRows<Arch, AllRows> (f, channels, from, to);
}

template <class Arch>
double VectorKernel<Arch>::peak (const double* x, int n)
{
    using Batch = Vector::Batch<Arch>;
    constexpr auto width = Batch::size;

    auto largest = Batch (0.0);
    int i = 0;
    for (; i + (int) width <= n; i += (int) width)
        largest = xsimd::max (largest, xsimd::abs (Batch::load_unaligned (x + i)));

    alignas (Arch::alignment()) std::array<double, width> stored;
    largest.store_aligned (stored.data());
    auto result = 0.0;
    for (const auto lane : stored)
        result = lane > result ? lane : result;

    for (; i < n; ++i)
        result = std::abs (x[i]) > result ? std::abs (x[i]) : result;

    return result;
}
} // namespace QLT::MQF9DKernels
