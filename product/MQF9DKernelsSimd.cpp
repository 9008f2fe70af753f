#include "MQF9DKernels.h"

// GCC 12 takes the undefined upper half that its own AVX-512 header leaves on purpose for a use
// of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <xsimd/xsimd.hpp>
#pragma GCC diagnostic pop

// The vector kernel, built once for each instruction set with that set's compiler flags (Engine.cmake):
// eight host samples at a time, the FIR across them and the modes advanced by one map; single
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

    // Eight lanes in vectors of this set's width.
    constexpr std::size_t vectors = blockLength / width;
    // Independent sums per output vector, so that about eight chains of multiply-adds overlap.
    template <std::size_t numChannels>
    constexpr std::size_t splits = numChannels* vectors >= 8 ? 1 : 8 / (numChannels * vectors);

    template <std::size_t numChannels>
    using Modes = std::array<std::array<double, blockLength>, numChannels>;

    Batch lanes (const std::array<double, blockLength>& row, std::size_t v)
    {
        return Batch::load_aligned (row.data() + v * width);
    }

    /** One host sample: the FIR as a dot product, then the modes, as Portable::step. */
    double step (const HostRateFilter& f, State& q, const double* x)
    {
        constexpr auto numVectors = historyLength / width;
        Batch sums[2] = { Batch (0.0), Batch (0.0) };
        for (std::size_t v = 0; v < numVectors; ++v)
            sums[v % 2] = xsimd::fma (Batch::load_aligned (f.past.data() + v * width),
                                      Batch::load_unaligned (x - historyLength + v * width), sums[v % 2]);

        auto y = f.fir[0] * x[0] + xsimd::hadd (sums[0] + sums[1]);

        const auto fed = x[-historyLength];
        for (std::size_t p = 0; p < (std::size_t) numSections; ++p)
        {
            const auto* m = f.modes.data() + 4 * p;
            const auto q0 = q[2 * p], q1 = q[2 * p + 1];
            y += q0;
            q[2 * p] = m[0] * q0 + m[1] * q1 + f.feed[2 * p] * fed;
            q[2 * p + 1] = m[2] * q0 + m[3] * q1 + f.feed[2 * p + 1] * fed;
        }

        return y;
    }

    /** Eight host samples from `i` on of a few channels at once, whose chains interleave. */
    template <std::size_t numChannels>
    void runBlock (const HostRateFilter::Block& block, const Channel* channels, Modes<numChannels>& q, int i)
    {
        constexpr auto numSplits = splits<numChannels>;
        constexpr auto numTapRows = std::tuple_size_v<decltype (HostRateFilter::Block::taps)>;

        Batch sums[numChannels][vectors][numSplits];
        for (auto& channel : sums)
            for (auto& vector : channel)
                for (auto& sum : vector)
                    sum = Batch (0.0);

        for (std::size_t k = 0; k < numTapRows; ++k)
            for (std::size_t v = 0; v < vectors; ++v)
            {
                const auto tap = lanes (block.taps[k], v);
                for (std::size_t c = 0; c < numChannels; ++c)
                {
                    const auto* x = channels[c].input + i + (std::ptrdiff_t) (v * width) - (std::ptrdiff_t) k;
                    auto& sum = sums[c][v][k % numSplits];
                    sum = xsimd::fma (tap, Batch::load_unaligned (x), sum);
                }
            }

        for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
            for (std::size_t v = 0; v < vectors; ++v)
            {
                const auto weight = lanes (block.fromModes[m], v);
                for (std::size_t c = 0; c < numChannels; ++c)
                {
                    auto& sum = sums[c][v][m % numSplits];
                    sum = xsimd::fma (weight, Batch (q[c][m]), sum);
                }
            }

        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t v = 0; v < vectors; ++v)
            {
                auto y = sums[c][v][0];
                for (std::size_t s = 1; s < numSplits; ++s)
                    y += sums[c][v][s];

                y.store_unaligned (channels[c].output + i + (std::ptrdiff_t) (v * width));
            }

        // The modes: what the block's samples feed them, off the chain from one block to the next,
        // then their own course in two halves.
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            const auto* fedSamples = channels[c].input + i - historyLength;
            auto& modes = q[c];

            for (std::size_t v = 0; v < vectors; ++v)
            {
                auto fed = Batch (0.0), even = Batch (0.0), odd = Batch (0.0);
                for (std::size_t t = 0; t < (std::size_t) blockLength; ++t)
                    fed = xsimd::fma (lanes (block.fed[t], v), Batch (fedSamples[t]), fed);

                for (std::size_t m = 0; m < (std::size_t) numModes; m += 2)
                {
                    even = xsimd::fma (lanes (block.advance[m], v), Batch (modes[m]), even);
                    odd = xsimd::fma (lanes (block.advance[m + 1], v), Batch (modes[m + 1]), odd);
                }

                // Lanes are written once all have been read.
                sums[c][v][0] = fed + (even + odd);
            }

            for (std::size_t v = 0; v < vectors; ++v)
                sums[c][v][0].store_aligned (modes.data() + v * width);
        }
    }

    template <std::size_t numChannels>
    void run (const HostRateFilter& f, const Channel* channels, int from, int to)
    {
        alignas (64) Modes<numChannels> q {};
        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
                q[c][m] = (*channels[c].state)[m];

        auto i = from;
        for (; i + blockLength <= to; i += blockLength)
            runBlock<numChannels> (f.block, channels, q, i);

        for (std::size_t c = 0; c < numChannels; ++c)
        {
            State modes;
            for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
                modes[m] = q[c][m];

            for (auto j = i; j < to; ++j)
                channels[c].output[j] = step (f, modes, channels[c].input + j);

            *channels[c].state = modes;
        }
    }

    void filter (const HostRateFilter& f, std::span<const Channel> channels, int from, int to)
    {
        std::size_t c = 0;
        for (; c + 2 <= channels.size(); c += 2)
            run<2> (f, channels.data() + c, from, to);

        if (c < channels.size())
            run<1> (f, channels.data() + c, from, to);
    }
} // namespace

extern const Kernel MQF9D_SIMD_KERNEL;
const Kernel MQF9D_SIMD_KERNEL { name, isSupported, filter };
} // namespace QLT::MQF9DKernels
