#include "MQF9DKernels.h"

#include <immintrin.h>

#include <cstddef>

namespace QLT::MQF9DKernels
{
namespace
{
    // Vectors run across host samples, so each load of input serves every phase, and the phases'
    // sums are independent chains for the multiply-add latency. Sums go in order of increasing tap.

    template <int F>
    void interpolateSse2 (const Taps& taps, const double* input, int n, double* const* phases)
    {
        for (int i = 0; i < n; i += 4)
        {
            __m128d sums[F][2];

            for (int p = 0; p < F; ++p)
            {
                const auto tap = _mm_set1_pd (taps[(std::size_t) p][0]);
                sums[p][0] = _mm_mul_pd (tap, _mm_loadu_pd (input + i));
                sums[p][1] = _mm_mul_pd (tap, _mm_loadu_pd (input + i + 2));
            }

            for (int k = 1; k < numTaps; ++k)
            {
                const auto a = _mm_loadu_pd (input + i - k);
                const auto b = _mm_loadu_pd (input + i - k + 2);

                for (int p = 0; p < F; ++p)
                {
                    const auto tap = _mm_set1_pd (taps[(std::size_t) p][(std::size_t) k]);
                    sums[p][0] = _mm_add_pd (sums[p][0], _mm_mul_pd (tap, a));
                    sums[p][1] = _mm_add_pd (sums[p][1], _mm_mul_pd (tap, b));
                }
            }

            for (int p = 0; p < F; ++p)
            {
                _mm_storeu_pd (phases[p] + i, sums[p][0]);
                _mm_storeu_pd (phases[p] + i + 2, sums[p][1]);
            }
        }
    }

    template <int F>
    [[gnu::target ("avx2,fma")]] void interpolateAvx2 (const Taps& taps, const double* input, int n, double* const* phases)
    {
        for (int i = 0; i < n; i += 8)
        {
            __m256d sums[F][2];

            for (int p = 0; p < F; ++p)
            {
                const auto tap = _mm256_set1_pd (taps[(std::size_t) p][0]);
                sums[p][0] = _mm256_mul_pd (tap, _mm256_loadu_pd (input + i));
                sums[p][1] = _mm256_mul_pd (tap, _mm256_loadu_pd (input + i + 4));
            }

            for (int k = 1; k < numTaps; ++k)
            {
                const auto a = _mm256_loadu_pd (input + i - k);
                const auto b = _mm256_loadu_pd (input + i - k + 4);

                for (int p = 0; p < F; ++p)
                {
                    const auto tap = _mm256_set1_pd (taps[(std::size_t) p][(std::size_t) k]);
                    sums[p][0] = _mm256_fmadd_pd (tap, a, sums[p][0]);
                    sums[p][1] = _mm256_fmadd_pd (tap, b, sums[p][1]);
                }
            }

            for (int p = 0; p < F; ++p)
            {
                _mm256_storeu_pd (phases[p] + i, sums[p][0]);
                _mm256_storeu_pd (phases[p] + i + 4, sums[p][1]);
            }
        }
    }

    void baseline (const Taps& taps, int factor, const double* input, int n, double* const* phases)
    {
        switch (factor)
        {
            case 4: interpolateSse2<4> (taps, input, n, phases); break;
            case 2: interpolateSse2<2> (taps, input, n, phases); break;
            default: interpolateSse2<1> (taps, input, n, phases); break;
        }
    }

    [[gnu::target ("avx2,fma")]] void avx2 (const Taps& taps, int factor, const double* input, int n, double* const* phases)
    {
        switch (factor)
        {
            case 4: interpolateAvx2<4> (taps, input, n, phases); break;
            case 2: interpolateAvx2<2> (taps, input, n, phases); break;
            default: interpolateAvx2<1> (taps, input, n, phases); break;
        }
    }
} // namespace

Interpolate interpolate (InstructionSet set)
{
    if (set == InstructionSet::avx2)
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? avx2 : nullptr;

    return baseline;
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
