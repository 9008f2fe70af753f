#include "MQF9DKernels.h"

#include <algorithm>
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

// The vector kernel, built once for each instruction set with that set's compiler flags (Engine.cmake):
// blocks of eight host samples, the FIR across them and the modes advanced by one map; single
// samples with the FIR as one dot product. Everything here has internal linkage, so that no
// function built for one set stands in for another's at link time.
namespace QLT::MQF9DKernels
{
namespace
{
#if defined(__AVX512F__)
    using Arch = xsimd::avx512f;
    constexpr auto name = "AVX-512";
    bool isSupported()
    {
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("fma");
    }
#elif defined(__AVX2__)
    using Arch = xsimd::fma3<xsimd::avx2>;
    constexpr auto name = "AVX2+FMA";
    bool isSupported()
    {
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }
#elif defined(__SSE2__)
    using Arch = xsimd::sse2;
    constexpr auto name = "SSE2";
    bool isSupported()
    {
        return true;
    }
#elif defined(__aarch64__)
    using Arch = xsimd::neon64;
    constexpr auto name = "NEON";
    bool isSupported()
    {
        return true;
    }
#else
#error "No vector instruction set for this kernel"
#endif

    using Batch = xsimd::batch<double, Arch>;
    constexpr std::size_t width = Batch::size;
    static_assert (blockLength % width == 0 && historyLength % width == 0);

    // Eight lanes in vectors of this set's width; the six modes in as few.
    constexpr std::size_t vectors = blockLength / width;
    constexpr std::size_t modeVectors = (numModes + width - 1) / width;

    template <std::size_t numChannels>
    using Modes = std::array<std::array<double, blockLength>, numChannels>;

    // The modes of a few channels in registers, their lanes as in Modes.
    template <std::size_t numChannels>
    using ModeVectors = std::array<std::array<Batch, modeVectors>, numChannels>;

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

    Batch lanes (const std::array<double, blockLength>& row, std::size_t v)
    {
        return Batch::load_aligned (row.data() + v * width);
    }

    struct PairSwap
    {
        static constexpr std::uint64_t get (std::size_t lane, std::size_t) { return lane ^ 1; }
    };

    /** The two lanes of each pair of modes swapped; a pair never straddles vectors, since every width
        is even. xsimd 8.1 has no swizzle of doubles on NEON. */
    Batch swapPairs (Batch x)
    {
#if defined(__aarch64__)
        return vextq_f64 (x, x, 1);
#else
        return xsimd::swizzle (x, xsimd::make_batch_constant<xsimd::batch<std::uint64_t, Arch>, PairSwap>());
#endif
    }

    /** One host sample: the FIR as a dot product, then the modes. */
    double step (const HostRateFilter& f, State& q, const double* x)
    {
        constexpr auto numVectors = historyLength / width;
        Batch sums[2] = { Batch (0.0), Batch (0.0) };
        for (std::size_t v = 0; v < numVectors; ++v)
            sums[v % 2] = xsimd::fma (Batch::load_aligned (f.past.data() + v * width),
                                      Batch::load_unaligned (x - historyLength + v * width), sums[v % 2]);

        // The newest sample's tap and the modes' output do not wait for the dot product's sum.
        const auto near = plusModesOutput (q, f.fir[0] * x[0]);
        advanceModes (f, q, x);
        return xsimd::hadd (sums[0] + sums[1]) + near;
    }

    /** The modes of a few channels advanced by a block from host sample `i`. What the block's samples
        feed them is off the chain from one block to the next; on it, each pair's own course is two
        multiply-adds deep. */
    template <std::size_t numChannels>
    [[gnu::always_inline]] inline void advance (const HostRateFilter& f, const Channel* channels,
                                                ModeVectors<numChannels>& q, int i)
    {
        const auto& block = f.block;

#pragma GCC unroll 8
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            const auto* fedSamples = channels[c].input + i - f.feedLag;

#pragma GCC unroll 8
            for (std::size_t v = 0; v < modeVectors; ++v)
            {
                Batch fed[2] = { Batch (0.0), Batch (0.0) };
#pragma GCC unroll 8
                for (std::size_t t = 0; t < (std::size_t) blockLength; ++t)
                    fed[t % 2] = xsimd::fma (lanes (block.fed[t], v), Batch (fedSamples[t]), fed[t % 2]);

                const auto own = xsimd::fma (lanes (block.diagonal, v), q[c][v], fed[0] + fed[1]);
                q[c][v] = xsimd::fma (lanes (block.cross, v), swapPairs (q[c][v]), own);
            }
        }
    }

    /** A few blocks of a few channels from host sample `i` on, their chains interleaved. The outputs
        gather each input sample times its weights, so that every sample is read once for all blocks
        and every weight once for all channels. Every loop is unrolled whole, so that the sums stay in
        registers. */
    template <std::size_t numChannels, std::size_t numBlocks, typename Rows>
    void runBlocks (const HostRateFilter& f, const Channel* channels, ModeVectors<numChannels>& q, int i)
    {
        const auto& block = f.block;
        constexpr auto numSamples = Rows::end + blockLength * (numBlocks - 1);
        constexpr auto first = (std::ptrdiff_t) (numWeights - blockLength);
        // Independent sums per output vector, so that about eight chains of multiply-adds overlap.
        constexpr auto chains = numChannels * numBlocks * vectors;
        constexpr auto numSplits = chains >= 8 ? 1 : 8 / chains;

        // Each block's starting modes, stored for the outputs to take lane by lane.
        alignas (64) std::array<Modes<numChannels>, numBlocks> starts;
#pragma GCC unroll 8
        for (std::size_t b = 0; b < numBlocks; ++b)
        {
#pragma GCC unroll 8
            for (std::size_t c = 0; c < numChannels; ++c)
#pragma GCC unroll 8
                for (std::size_t v = 0; v < modeVectors; ++v)
                    q[c][v].store_aligned (starts[b][c].data() + v * width);

            advance<numChannels> (f, channels, q, i + (int) (blockLength * b));
        }

        Batch sums[numChannels][numBlocks][vectors][numSplits];
#pragma GCC unroll 64
        for (auto& channel : sums)
#pragma GCC unroll 64
            for (auto& blockSums : channel)
#pragma GCC unroll 64
                for (auto& vector : blockSums)
#pragma GCC unroll 64
                    for (auto& sum : vector)
                        sum = Batch (0.0);

#pragma GCC unroll 128
        for (std::size_t r = Rows::first; r < numSamples; ++r)
        {
            Batch x[numChannels];
#pragma GCC unroll 8
            for (std::size_t c = 0; c < numChannels; ++c)
                x[c] = Batch (channels[c].input[i + (std::ptrdiff_t) r - first]);

#pragma GCC unroll 8
            for (std::size_t b = 0; b < numBlocks; ++b)
            {
                if (r < blockLength * b + Rows::first || r - blockLength * b >= Rows::end)
                    continue;

#pragma GCC unroll 8
                for (std::size_t v = 0; v < vectors; ++v)
                {
                    // The last rows weigh only the later lanes: a vector of zero weights is skipped.
                    const auto row = r - blockLength * b, lastLane = (v + 1) * width - 1;
                    if (row > Rows::end - blockLength + lastLane)
                        continue;

                    const auto weight = lanes (block.weights[row], v);
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < numChannels; ++c)
                    {
                        auto& sum = sums[c][b][v][r % numSplits];
                        sum = xsimd::fma (weight, x[c], sum);
                    }
                }
            }
        }

#pragma GCC unroll 8
        for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
#pragma GCC unroll 8
            for (std::size_t v = 0; v < vectors; ++v)
            {
                const auto weight = lanes (block.fromModes[m], v);
#pragma GCC unroll 8
                for (std::size_t b = 0; b < numBlocks; ++b)
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < numChannels; ++c)
                    {
                        auto& sum = sums[c][b][v][m % numSplits];
                        sum = xsimd::fma (weight, Batch (starts[b][c][m]), sum);
                    }
            }

#pragma GCC unroll 8
        for (std::size_t c = 0; c < numChannels; ++c)
#pragma GCC unroll 8
            for (std::size_t b = 0; b < numBlocks; ++b)
#pragma GCC unroll 8
                for (std::size_t v = 0; v < vectors; ++v)
                {
                    auto y = sums[c][b][v][0];
#pragma GCC unroll 8
                    for (std::size_t s = 1; s < numSplits; ++s)
                        y += sums[c][b][v][s];

                    y.store_unaligned (channels[c].output + i + (std::ptrdiff_t) (blockLength * b + v * width));
                }
    }

    /** Vector v of a channel's modes, lanes past the sixth zero. Built from the modes one by one where
        they do not fill it: a copy into a wider array read back whole would wait for its stores. */
    template <std::size_t... lane>
    Batch loadModes (const State& q, std::size_t v, std::index_sequence<lane...>)
    {
        if ((v + 1) * width <= numModes)
            return Batch::load_unaligned (q.data() + v * width);

        return Batch { (v * width + lane < numModes ? q[v * width + lane] : 0.0)... };
    }

    void storeModes (Batch vector, State& q, std::size_t v)
    {
        if ((v + 1) * width <= numModes)
            return vector.store_unaligned (q.data() + v * width);

        alignas (64) std::array<double, width> lanes;
        vector.store_aligned (lanes.data());
        for (auto m = v * width; m < (std::size_t) numModes; ++m)
            q[m] = lanes[m - v * width];
    }

    /** Whole blocks from `from` on; returns where they end. Out of line, so that single samples do
        not pay for its frame. */
    template <std::size_t numChannels, typename Rows>
    [[gnu::noinline]] int runBlocksFrom (const HostRateFilter& f, const Channel* channels, int from, int to)
    {
        ModeVectors<numChannels> q;
        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t v = 0; v < modeVectors; ++v)
                q[c][v] = loadModes (*channels[c].state, v, std::make_index_sequence<width>());

        // Several blocks at a time where the registers hold their sums: four of one channel, whose
        // samples are then read once for four, or two of a pair.
        constexpr std::size_t numBlocks = vectors >= 4 ? 1 : numChannels == 1 ? 4 : 2;
        auto i = from;
        for (; i + (int) (numBlocks * blockLength) <= to; i += (int) (numBlocks * blockLength))
            runBlocks<numChannels, numBlocks, Rows> (f, channels, q, i);

        for (; i + blockLength <= to; i += blockLength)
            runBlocks<numChannels, 1, Rows> (f, channels, q, i);

        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t v = 0; v < modeVectors; ++v)
                storeModes (q[c][v], *channels[c].state, v);

        return i;
    }

    template <std::size_t numChannels, typename Rows>
    void run (const HostRateFilter& f, const Channel* channels, int from, int to)
    {
        // Short runs, as hosts' short blocks give, go a sample at a time.
        const auto i = to - from >= blockLength ? runBlocksFrom<numChannels, Rows> (f, channels, from, to) : from;

        // The modes stay where they are: a copy written a lane at a time and read back whole would
        // wait for its stores.
        for (std::size_t c = 0; c < numChannels; ++c)
            for (auto j = i; j < to; ++j)
                channels[c].output[j] = step (f, *channels[c].state, channels[c].input + j);
    }

    template <typename Rows>
    void filterRows (const HostRateFilter& f, std::span<const Channel> channels, int from, int to)
    {
        // Channels in pairs where the registers hold both one's sums.
        constexpr auto pairs = vectors <= 2;
        std::size_t c = 0;
        for (; pairs && c + 2 <= channels.size(); c += 2)
            run<2, Rows> (f, channels.data() + c, from, to);

        for (; c < channels.size(); ++c)
            run<1, Rows> (f, channels.data() + c, from, to);
    }

    void filter (const HostRateFilter& f, std::span<const Channel> channels, int from, int to)
    {
        if (f.block.firstWeight >= DelayRows::first && f.block.endWeight <= DelayRows::end)
            filterRows<DelayRows> (f, channels, from, to);
        else
            filterRows<AllRows> (f, channels, from, to);
    }

    double peak (const double* x, int n)
    {
        auto largest = Batch (0.0);
        int i = 0;
        for (; i + (int) width <= n; i += (int) width)
            largest = xsimd::max (largest, xsimd::abs (Batch::load_unaligned (x + i)));

        alignas (Arch::alignment()) std::array<double, width> lanes;
        largest.store_aligned (lanes.data());
        auto result = *std::max_element (lanes.begin(), lanes.end());
        for (; i < n; ++i)
            result = std::max (result, std::abs (x[i]));

        return result;
    }
} // namespace

extern const Kernel MQF9D_SIMD_KERNEL;
const Kernel MQF9D_SIMD_KERNEL { name, isSupported, filter, peak };
} // namespace QLT::MQF9DKernels
