#include "MQF9DKernels.h"

#include <immintrin.h>

// AVX2 with fused multiply-adds: four samples to a vector, filters in blocks of steps.
namespace QLT::MQF9DKernels
{
namespace
{
    // Vectors run across host samples, so each load of input serves every phase. Eight sums at a
    // time (F phases of 8 / F vectors) keep both multiply-add units busy through their latency;
    // then single vectors, then single samples.
    template <int F, int numVectors>
    [[gnu::target ("avx2,fma")]] int interpolateVectors (const Taps& taps, const double* input, int i, int n,
                                                         double* const* phases)
    {
        for (; i + 4 * numVectors <= n; i += 4 * numVectors)
        {
            __m256d sums[(std::size_t) F][(std::size_t) numVectors];

            for (int p = 0; p < F; ++p)
            {
                const auto tap = _mm256_set1_pd (taps[(std::size_t) p][0]);
                for (int v = 0; v < numVectors; ++v)
                    sums[p][v] = _mm256_mul_pd (tap, _mm256_loadu_pd (input + i + 4 * v));
            }

            for (int k = 1; k < numTaps; ++k)
            {
                __m256d x[(std::size_t) numVectors];
                for (int v = 0; v < numVectors; ++v)
                    x[v] = _mm256_loadu_pd (input + i - k + 4 * v);

                for (int p = 0; p < F; ++p)
                {
                    const auto tap = _mm256_set1_pd (taps[(std::size_t) p][(std::size_t) k]);
                    for (int v = 0; v < numVectors; ++v)
                        sums[p][v] = _mm256_fmadd_pd (tap, x[v], sums[p][v]);
                }
            }

            for (int p = 0; p < F; ++p)
                for (int v = 0; v < numVectors; ++v)
                    _mm256_storeu_pd (phases[p] + i + 4 * v, sums[p][v]);
        }

        return i;
    }

    template <int F>
    [[gnu::target ("avx2,fma")]] void interpolateAt (const Taps& taps, const double* input, int n,
                                                     double* const* phases)
    {
        auto i = interpolateVectors<F, 8 / F> (taps, input, 0, n, phases);
        i = interpolateVectors<F, 1> (taps, input, i, n, phases);
        Portable::interpolateTail (taps, F, input, i, n, phases);
    }

    [[gnu::target ("avx2,fma")]] void interpolate (const Taps& taps, int factor, const double* input, int n,
                                                   double* const* phases)
    {
        if (factor == 4)
            interpolateAt<4> (taps, input, n, phases);
        else
            interpolateAt<2> (taps, input, n, phases);
    }

    template <typename Map>
    [[gnu::target ("avx2,fma"), gnu::always_inline]] inline __m256d column (const Map& map, int c, int r)
    {
        return _mm256_load_pd (map.columns[(std::size_t) c].data() + 4 * r);
    }

    // A block of K channels' filters at once, one multiply-add per column and register of rows.
    // The inputs' share does not wait for the states, and the states' share is split into three
    // short sums, so one block's states reach the next block's in few steps. Blocks of N steps start
    // at step `start` (a host sample), so step t of block b takes input[t % F][start / F + (N b + t) / F].
    // The registers below hold a cascade of three sections: six states, then the outputs.
    static_assert (numStates == 6);

    template <int F, int K, typename Map = StepMap>
    [[gnu::target ("avx2,fma")]] void runBlocks (const Map& map, const Channel* channels, int start, int count)
    {
        // Rows 0-3, then states 4 and 5 and the outputs from row 6 on, four rows to a register.
        constexpr int numSteps = Map::numSteps;
        constexpr int numOutputs = numSteps / F;
        constexpr int usedRows = numStates + numOutputs;
        constexpr int numRegisters = (usedRows + 3) / 4;
        static_assert (numRegisters * 4 <= Map::numRows);
        __m256d low[(std::size_t) K], high[(std::size_t) K];

        for (int j = 0; j < K; ++j)
        {
            low[j] = _mm256_loadu_pd (channels[j].state->data());
            high[j] = _mm256_castpd128_pd256 (_mm_loadu_pd (channels[j].state->data() + 4));
        }

        for (int b = 0; b < count; ++b)
        {
            const auto first = start / F + b * numOutputs;

            for (int j = 0; j < K; ++j)
            {
                const auto* const* input = channels[j].input;
                const __m256d s[numStates] = {
                    _mm256_permute4x64_pd (low[j], 0x00),  _mm256_permute4x64_pd (low[j], 0x55),
                    _mm256_permute4x64_pd (low[j], 0xaa),  _mm256_permute4x64_pd (low[j], 0xff),
                    _mm256_permute4x64_pd (high[j], 0x00), _mm256_permute4x64_pd (high[j], 0x55)
                };
                __m256d x[(std::size_t) numSteps];
                for (int t = 0; t < numSteps; ++t)
                    x[t] = _mm256_broadcast_sd (input[t % F] + first + t / F);

                __m256d rows[(std::size_t) numRegisters];

                for (int r = 0; r < numRegisters; ++r)
                {
                    // Even and odd steps' inputs in two sums, to keep each chain short.
                    __m256d inputs[2];
                    for (int t = 0; t < 2; ++t)
                        inputs[t] = _mm256_mul_pd (column (map, numStates + t, r), x[t]);
                    for (int t = 2; t < numSteps; ++t)
                        inputs[t % 2] = _mm256_fmadd_pd (column (map, numStates + t, r), x[t], inputs[t % 2]);

                    const auto a = _mm256_fmadd_pd (column (map, 0, r), s[0],
                                                    _mm256_fmadd_pd (column (map, 1, r), s[1], inputs[0]));
                    const auto c = _mm256_fmadd_pd (column (map, 2, r), s[2],
                                                    _mm256_fmadd_pd (column (map, 3, r), s[3], inputs[1]));
                    const auto d = _mm256_fmadd_pd (column (map, 4, r), s[4], _mm256_mul_pd (column (map, 5, r), s[5]));
                    rows[r] = _mm256_add_pd (a, _mm256_add_pd (c, d));
                }

                low[j] = rows[0];
                high[j] = rows[1];

                // Output k is row 6 + k: two in the second register, then whole or half registers.
                auto* out = channels[j].output + first;
                if constexpr (numOutputs == 1)
                    _mm_storel_pd (out, _mm256_extractf128_pd (rows[1], 1));
                else
                    _mm_storeu_pd (out, _mm256_extractf128_pd (rows[1], 1));

                for (int r = 2; r < numRegisters; ++r)
                {
                    if (4 * r + 4 <= usedRows)
                        _mm256_storeu_pd (out + 4 * r - numStates, rows[r]);
                    else
                        _mm_storeu_pd (out + 4 * r - numStates, _mm256_castpd256_pd128 (rows[r]));
                }
            }
        }

        for (int j = 0; j < K; ++j)
        {
            _mm256_storeu_pd (channels[j].state->data(), low[j]);
            _mm_storeu_pd (channels[j].state->data() + 4, _mm256_castpd256_pd128 (high[j]));
        }
    }

    template <int F>
    void filterAt (const Cascade& cascade, std::span<const Channel> channels, int from, int to)
    {
        filterInBlocks (
            cascade, F, channels, from, to,
            { runBlocks<F, 2>, runBlocks<F, 1>, runBlocks<F, 2, HalfStepMap>, runBlocks<F, 1, HalfStepMap> });
    }

    void filter (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to)
    {
        switch (factor)
        {
            case 4: filterAt<4> (cascade, channels, from, to); break;
            case 2: filterAt<2> (cascade, channels, from, to); break;
            default: filterAt<1> (cascade, channels, from, to); break;
        }
    }

    bool isSupported()
    {
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }
} // namespace

extern const Kernel avx2 { "AVX2+FMA", isSupported, interpolate, filter };
} // namespace QLT::MQF9DKernels
