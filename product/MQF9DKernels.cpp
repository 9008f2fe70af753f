#include "MQF9DKernels.h"

#include <immintrin.h>

#include <array>
#include <cstddef>

namespace QLT::MQF9DKernels
{
namespace
{
    // Vectors run across host samples, so each load of input serves every phase, and the phases'
    // sums are independent chains for the multiply-add latency. Sums go in order of increasing tap.

    // Without fused multiply-adds, multiplications are worth saving: the prototype is symmetric, so
    // phase 0 and phase F / 2 mirror themselves and phases 1 and 3 (at F = 4) each other, and the
    // inputs that meet one tap are added first. Phases 1 and 3 come from their sum and difference.
    // This halves the multiplications, and sums in another order than the literal filter.
    template <int F>
    void interpolateSse2 (const Taps& taps, const double* input, int n, double* const* phases)
    {
        constexpr int half = numTaps / 2;
        const auto& centre = taps[0];
        const auto& middle = taps[F / 2];
        std::array<double, half> sums {}, differences {};

        if constexpr (F == 4)
            for (std::size_t k = 0; k < half; ++k)
            {
                sums[k] = taps[1][k] + taps[1][31 - k];
                differences[k] = taps[1][k] - taps[1][31 - k];
            }

        // Two vectors of two samples at a time, for enough independent sums to fill the pipeline.
        for (int i = 0; i < n; i += 4)
        {
            __m128d y0[2], ym[2], ys[2], yd[2];

            for (int v = 0; v < 2; ++v)
            {
                y0[v] = _mm_mul_pd (_mm_set1_pd (centre[half]), _mm_loadu_pd (input + i + 2 * v - half));
                ym[v] = ys[v] = yd[v] = _mm_setzero_pd();
            }

            for (int k = 0; k < half; ++k)
            {
                for (int v = 0; v < 2; ++v)
                {
                    const auto* x = input + i + 2 * v;
                    const auto a = _mm_loadu_pd (x - k);
                    const auto b = _mm_loadu_pd (x - 31 + k);
                    const auto ab = _mm_add_pd (a, b);
                    y0[v] = _mm_add_pd (y0[v], _mm_mul_pd (_mm_set1_pd (centre[(std::size_t) k]),
                                                           _mm_add_pd (a, _mm_loadu_pd (x - 32 + k))));
                    ym[v] = _mm_add_pd (ym[v], _mm_mul_pd (_mm_set1_pd (middle[(std::size_t) k]), ab));

                    if constexpr (F == 4)
                    {
                        ys[v] = _mm_add_pd (ys[v], _mm_mul_pd (_mm_set1_pd (sums[(std::size_t) k]), ab));
                        yd[v] = _mm_add_pd (yd[v],
                                            _mm_mul_pd (_mm_set1_pd (differences[(std::size_t) k]), _mm_sub_pd (a, b)));
                    }
                }
            }

            for (int v = 0; v < 2; ++v)
            {
                _mm_storeu_pd (phases[0] + i + 2 * v, y0[v]);
                _mm_storeu_pd (phases[F / 2] + i + 2 * v, ym[v]);

                if constexpr (F == 4)
                {
                    const auto halfOf = _mm_set1_pd (0.5);
                    _mm_storeu_pd (phases[1] + i + 2 * v, _mm_mul_pd (halfOf, _mm_add_pd (ys[v], yd[v])));
                    _mm_storeu_pd (phases[3] + i + 2 * v, _mm_mul_pd (halfOf, _mm_sub_pd (ys[v], yd[v])));
                }
            }
        }
    }

    // Eight sums at a time (F phases of 8 / F vectors) keep both multiply-add units busy through
    // their latency.
    template <int F>
    [[gnu::target ("avx2,fma")]] void interpolateAvx2 (const Taps& taps, const double* input, int n,
                                                       double* const* phases)
    {
        constexpr int numVectors = 8 / F;
        static_assert (4 * numVectors <= width);

        for (int i = 0; i < n; i += 4 * numVectors)
        {
            __m256d sums[F][numVectors];

            for (int p = 0; p < F; ++p)
            {
                const auto tap = _mm256_set1_pd (taps[(std::size_t) p][0]);
                for (int v = 0; v < numVectors; ++v)
                    sums[p][v] = _mm256_mul_pd (tap, _mm256_loadu_pd (input + i + 4 * v));
            }

            for (int k = 1; k < numTaps; ++k)
            {
                __m256d x[numVectors];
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
    }

    [[gnu::target ("avx2,fma"), gnu::always_inline]] inline __m256d column (const StepMap& map, int c, int r)
    {
        return _mm256_load_pd (map.columns[(std::size_t) c].data() + 4 * r);
    }

    /** The filter input at step t of block b, everywhere in a vector. */
    template <int F>
    [[gnu::target ("avx2,fma"), gnu::always_inline]] inline __m256d input (const double* const* phases, int b, int t)
    {
        return _mm256_broadcast_sd (phases[t % F] + (StepMap::numSteps * b + t) / F);
    }

    // A block of K channels' filters at once, one multiply-add per column and register of rows.
    // The inputs' share does not wait for the states, and the states' share is split into three
    // short sums, so one block's states reach the next block's in few steps. Long blocks make
    // that chain rare: a single channel runs as fast as it allows.
    template <int F, int K>
    [[gnu::target ("avx2,fma")]] void runJobsAvx2 (const FilterJob* jobs, int first, int count)
    {
        // Rows 0-3, then states 4 and 5 and the outputs from row 6 on, four rows to a register.
        constexpr int numOutputs = StepMap::numSteps / F;
        constexpr int usedRows = StepMap::numStates + numOutputs;
        constexpr int numRegisters = (usedRows + 3) / 4;
        static_assert (numRegisters * 4 <= StepMap::numRows);
        __m256d low[K], high[K];

        for (int j = 0; j < K; ++j)
        {
            low[j] = _mm256_loadu_pd (jobs[j].state);
            high[j] = _mm256_castpd128_pd256 (_mm_loadu_pd (jobs[j].state + 4));
        }

        for (int b = first; b < first + count; ++b)
        {
            for (int j = 0; j < K; ++j)
            {
                const auto& map = *jobs[j].map;
                const auto* const* phases = jobs[j].phases;

                const __m256d s[StepMap::numStates] = {
                    _mm256_permute4x64_pd (low[j], 0x00),  _mm256_permute4x64_pd (low[j], 0x55),
                    _mm256_permute4x64_pd (low[j], 0xaa),  _mm256_permute4x64_pd (low[j], 0xff),
                    _mm256_permute4x64_pd (high[j], 0x00), _mm256_permute4x64_pd (high[j], 0x55)
                };
                __m256d rows[numRegisters];

                for (int r = 0; r < numRegisters; ++r)
                {
                    // Even and odd steps' inputs in two sums, to keep each chain short.
                    __m256d inputs[2];
                    for (int t = 0; t < 2; ++t)
                        inputs[t] = _mm256_mul_pd (column (map, StepMap::numStates + t, r), input<F> (phases, b, t));
                    for (int t = 2; t < StepMap::numSteps; ++t)
                        inputs[t % 2] = _mm256_fmadd_pd (column (map, StepMap::numStates + t, r),
                                                         input<F> (phases, b, t), inputs[t % 2]);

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
                auto* out = jobs[j].outputs + numOutputs * b;
                _mm_storeu_pd (out, _mm256_extractf128_pd (rows[1], 1));

                for (int r = 2; r < numRegisters; ++r)
                {
                    if (4 * r + 4 <= usedRows)
                        _mm256_storeu_pd (out + 4 * r - StepMap::numStates, rows[r]);
                    else
                        _mm_storeu_pd (out + 4 * r - StepMap::numStates, _mm256_castpd256_pd128 (rows[r]));
                }
            }
        }

        for (int j = 0; j < K; ++j)
        {
            _mm256_storeu_pd (jobs[j].state, low[j]);
            _mm_storeu_pd (jobs[j].state + 4, _mm256_castpd256_pd128 (high[j]));
        }
    }

    // Two jobs at a time, whose chains interleave.
    template <int F>
    [[gnu::target ("avx2,fma")]] void runBlocksAvx2 (const FilterJob* jobs, int numJobs, int first, int count)
    {
        auto j = 0;
        for (; j + 1 < numJobs; j += 2)
            runJobsAvx2<F, 2> (jobs + j, first, count);

        if (j < numJobs)
            runJobsAvx2<F, 1> (jobs + j, first, count);
    }

    [[gnu::target ("avx2,fma")]] void blocksAvx2 (int factor, const FilterJob* jobs, int numJobs, int first, int count)
    {
        switch (factor)
        {
            case 4: runBlocksAvx2<4> (jobs, numJobs, first, count); break;
            case 2: runBlocksAvx2<2> (jobs, numJobs, first, count); break;
            default: runBlocksAvx2<1> (jobs, numJobs, first, count); break;
        }
    }

    void baseline (const Taps& taps, int factor, const double* input, int n, double* const* phases)
    {
        switch (factor)
        {
            case 4: interpolateSse2<4> (taps, input, n, phases); break;
            default: interpolateSse2<2> (taps, input, n, phases); break;
        }
    }

    [[gnu::target ("avx2,fma")]] void avx2 (const Taps& taps, int factor, const double* input, int n,
                                            double* const* phases)
    {
        switch (factor)
        {
            case 4: interpolateAvx2<4> (taps, input, n, phases); break;
            default: interpolateAvx2<2> (taps, input, n, phases); break;
        }
    }
} // namespace

Interpolate interpolate (InstructionSet set)
{
    if (set == InstructionSet::avx2)
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? avx2 : nullptr;

    return baseline;
}

RunBlocks runBlocks (InstructionSet set)
{
    // Without fused multiply-adds and four lanes a block costs more than the steps it replaces.
    return set == InstructionSet::avx2 && interpolate (set) != nullptr ? blocksAvx2 : nullptr;
}

InstructionSet fastest()
{
    return interpolate (InstructionSet::avx2) != nullptr ? InstructionSet::avx2 : InstructionSet::baseline;
}

const char* name (InstructionSet set)
{
    return set == InstructionSet::avx2 ? "AVX2+FMA" : "SSE2";
}
} // namespace QLT::MQF9DKernels
