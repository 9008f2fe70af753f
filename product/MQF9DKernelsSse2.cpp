#include "MQF9DKernels.h"

#include <immintrin.h>

// SSE2, which every x86-64 processor has: the baseline there.
namespace QLT::MQF9DKernels
{
namespace
{
    // Vectors run across host samples, so each load of input serves every phase, and the phases'
    // sums are independent chains for the multiply-add latency. Without fused multiply-adds,
    // multiplications are worth saving: the prototype is symmetric, so phase 0 and phase F / 2
    // mirror themselves and phases 1 and 3 (at F = 4) each other, and the inputs that meet one tap
    // are added first. Phases 1 and 3 come from their sum and difference. This halves the
    // multiplications, and sums in another order than the literal filter.
    template <int F>
    void interpolateFolded (const Taps& taps, const double* input, int n, double* const* phases)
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
        int i = 0;
        for (; i + 4 <= n; i += 4)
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

        Portable::interpolateTail (taps, F, input, i, n, phases);
    }

    void interpolate (const Taps& taps, int factor, const double* input, int n, double* const* phases)
    {
        if (factor == 4)
            interpolateFolded<4> (taps, input, n, phases);
        else
            interpolateFolded<2> (taps, input, n, phases);
    }

    /** One section on a pair of channels, one per lane. */
    [[gnu::always_inline]] inline __m128d section (const __m128d* b, __m128d& s1, __m128d& s2, __m128d x)
    {
        const auto y = _mm_add_pd (_mm_mul_pd (b[0], x), s1);
        s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b[1], x), _mm_mul_pd (b[2], y)), s2);
        s2 = _mm_sub_pd (_mm_mul_pd (b[3], x), _mm_mul_pd (b[4], y));
        return y;
    }

    // Two channels at once, one per lane, every coefficient and state in a register.
    template <int F>
    void runPair (const MQF9DNetwork::Coefficients& k, const Channel& left, const Channel& right, int from, int to)
    {
        __m128d b[5 * numSections], s[numStates];
        for (std::size_t j = 0; j < k.size(); ++j)
            b[j] = _mm_set1_pd (k[j]);
        for (std::size_t j = 0; j < (std::size_t) numStates; ++j)
            s[j] = _mm_set_pd ((*right.state)[j], (*left.state)[j]);

        for (int t = from; t < to; ++t)
        {
            auto x = _mm_set_pd (right.input[t % F][t / F], left.input[t % F][t / F]);
            for (int j = 0; j < numSections; ++j)
                x = section (b + 5 * j, s[2 * j], s[2 * j + 1], x);

            if (t % F == 0)
            {
                _mm_storel_pd (left.output + t / F, x);
                _mm_storeh_pd (right.output + t / F, x);
            }
        }

        for (std::size_t j = 0; j < (std::size_t) numStates; ++j)
        {
            _mm_storel_pd (left.state->data() + j, s[j]);
            _mm_storeh_pd (right.state->data() + j, s[j]);
        }
    }

    template <int F>
    void filterPairs (const Cascade& cascade, std::span<const Channel> channels, int from, int to)
    {
        std::size_t c = 0;
        for (; c + 2 <= channels.size(); c += 2)
            runPair<F> (cascade.coefficients, channels[c], channels[c + 1], from, to);

        if (c < channels.size())
            Portable::filter (cascade, F, channels.subspan (c), from, to);
    }

    void filter (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to)
    {
        switch (factor)
        {
            case 4: filterPairs<4> (cascade, channels, from, to); break;
            case 2: filterPairs<2> (cascade, channels, from, to); break;
            default: filterPairs<1> (cascade, channels, from, to); break;
        }
    }
} // namespace

extern const Kernel sse2 { "SSE2", [] { return true; }, interpolate, filter };
} // namespace QLT::MQF9DKernels
