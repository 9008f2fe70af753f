#include "MQF9DKernels.h"

// GCC 12's own header gives its casts an "undefined" vector that its uninitialised-use check then
// reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>

// AVX-512 (F, DQ): eight samples to a vector, filters in blocks of steps with a block's rows in one
// or two registers.
namespace QLT::MQF9DKernels
{
namespace
{
#define MQF9D_AVX512 gnu::target ("avx512f,avx512dq,avx512vl,avx2,fma")

    // Vectors run across host samples, so each load of input serves every phase. The prototype is
    // symmetric: phase 0 and phase F / 2 mirror themselves and phases 1 and 3 (at F = 4) each
    // other, so the inputs that meet one tap are added first and phases 1 and 3 come from their
    // sum and difference. That halves the multiply-adds, for additions, which run beside them.
    // Thirty-two samples at a time, then sixteen, then eight; the rest in one masked vector or singly.
    constexpr int half = numTaps / 2;

    /** Phase 1's taps folded with phase 3's (at F = 4): halves of their sums and differences. */
    struct Folded
    {
        explicit Folded (const Taps& taps)
        {
            for (std::size_t k = 0; k < half; ++k)
            {
                sums[k] = 0.5 * (taps[1][k] + taps[1][31 - k]);
                differences[k] = 0.5 * (taps[1][k] - taps[1][31 - k]);
            }
        }

        std::array<double, half> sums, differences;
    };

    /** Tap k's share in one vector of each phase's sums, from the inputs a, b and c that meet it
        (i - k, i - 31 + k and i - 32 + k). */
    template <int F>
    [[MQF9D_AVX512, gnu::always_inline]] inline void accumulate (const Taps& taps, const Folded& folded, int k,
                                                                 __m512d a, __m512d b, __m512d c, __m512d& y0,
                                                                 __m512d& ym, __m512d& ys, __m512d& yd)
    {
        const auto tap = (std::size_t) k;
        const auto ab = _mm512_add_pd (a, b);
        y0 = _mm512_fmadd_pd (_mm512_set1_pd (taps[0][tap]), _mm512_add_pd (a, c), y0);
        ym = _mm512_fmadd_pd (_mm512_set1_pd (taps[F / 2][tap]), ab, ym);

        if constexpr (F == 4)
        {
            ys = _mm512_fmadd_pd (_mm512_set1_pd (folded.sums[tap]), ab, ys);
            yd = _mm512_fmadd_pd (_mm512_set1_pd (folded.differences[tap]), _mm512_sub_pd (a, b), yd);
        }
    }

    template <int F, int numVectors>
    [[MQF9D_AVX512]] int interpolateVectors (const Taps& taps, const Folded& folded, const double* input, int i, int n,
                                             double* const* phases)
    {
        const auto& centre = taps[0];

        // Local copies: a store through one of them could otherwise change them as far as the compiler knows.
        double* const p0 = phases[0];
        double* const pm = phases[F / 2];
        double* const p1 = phases[1];
        double* const p3 = phases[F - 1];

        for (; i + 8 * numVectors <= n; i += 8 * numVectors)
        {
            constexpr auto vectors = (std::size_t) numVectors;
            __m512d y0[vectors], ym[vectors], ys[vectors], yd[vectors];

            for (int v = 0; v < numVectors; ++v)
            {
                y0[v] = _mm512_mul_pd (_mm512_set1_pd (centre[half]), _mm512_loadu_pd (input + i + 8 * v - half));
                ym[v] = ys[v] = yd[v] = _mm512_setzero_pd();
            }

            // Tap k of vector v meets inputs i + 8 v - k, i + 8 v - 31 + k and i + 8 v - 32 + k; tap
            // k + 8 meets the first in vector v + 1 and the others in vector v - 1. So each load
            // serves two vectors' sums: most of these loads straddle cache lines, and they are the
            // scarcest resource here.
            for (int k = 0; k < half / 2; ++k)
            {
                const auto* x = input + i;
                auto a = _mm512_loadu_pd (x - 8 - k);
                auto b = _mm512_loadu_pd (x - 31 + k);
                auto c = _mm512_loadu_pd (x - 32 + k);

                for (int v = 0; v < numVectors; ++v)
                {
                    const auto nextA = _mm512_loadu_pd (x + 8 * v - k);
                    const auto nextB = _mm512_loadu_pd (x + 8 * v - 23 + k);
                    const auto nextC = _mm512_loadu_pd (x + 8 * v - 24 + k);
                    accumulate<F> (taps, folded, k, nextA, b, c, y0[v], ym[v], ys[v], yd[v]);
                    accumulate<F> (taps, folded, k + half / 2, a, nextB, nextC, y0[v], ym[v], ys[v], yd[v]);
                    a = nextA;
                    b = nextB;
                    c = nextC;
                }
            }

            for (int v = 0; v < numVectors; ++v)
            {
                _mm512_storeu_pd (p0 + i + 8 * v, y0[v]);
                _mm512_storeu_pd (pm + i + 8 * v, ym[v]);

                if constexpr (F == 4)
                {
                    _mm512_storeu_pd (p1 + i + 8 * v, _mm512_add_pd (ys[v], yd[v]));
                    _mm512_storeu_pd (p3 + i + 8 * v, _mm512_sub_pd (ys[v], yd[v]));
                }
            }
        }

        return i;
    }

    // The last samples, fewer than a vector's eight, in one vector of which only they are loaded and stored.
    template <int F>
    [[MQF9D_AVX512]] void interpolateMasked (const Taps& taps, const double* input, int i, int n, double* const* phases)
    {
        const auto lanes = (__mmask8) ((1u << (n - i)) - 1);
        __m512d sums[(std::size_t) F];

        for (int p = 0; p < F; ++p)
            sums[p] =
                _mm512_mul_pd (_mm512_set1_pd (taps[(std::size_t) p][0]), _mm512_maskz_loadu_pd (lanes, input + i));

        for (int k = 1; k < numTaps; ++k)
        {
            const auto x = _mm512_maskz_loadu_pd (lanes, input + i - k);
            for (int p = 0; p < F; ++p)
                sums[p] = _mm512_fmadd_pd (_mm512_set1_pd (taps[(std::size_t) p][(std::size_t) k]), x, sums[p]);
        }

        for (int p = 0; p < F; ++p)
            _mm512_mask_storeu_pd (phases[p] + i, lanes, sums[p]);
    }

    // A few single samples, each as F dot products along the taps. The 16 nearest inputs, reversed,
    // meet taps 0 to 15 of every phase; by the symmetry above, taps 16 to 31 meet the 16 inputs
    // after the 31st (32nd at phase 0) as they lie.
    template <int F>
    [[MQF9D_AVX512]] void interpolateSingles (const Taps& taps, const double* input, int i, int n,
                                              double* const* phases)
    {
        const auto reversed = _mm512_set_epi64 (0, 1, 2, 3, 4, 5, 6, 7);
        const auto* centre = taps[0].data();
        const auto* middle = taps[F / 2].data();
        const auto* first = taps[1].data();
        const auto* last = taps[F - 1].data();

        for (; i < n; ++i)
        {
            const auto* x = input + i;
            auto y0 = _mm512_setzero_pd(), ym = y0, y1 = y0, y3 = y0;

            for (int h = 0; h < half; h += 8)
            {
                // Inputs i - k, i - 31 + k and i - 32 + k for taps k = h .. h + 7.
                const auto a = _mm512_permutexvar_pd (reversed, _mm512_loadu_pd (x - h - 7));
                const auto b = _mm512_loadu_pd (x - 31 + h);
                const auto c = _mm512_loadu_pd (x - 32 + h);
                y0 = _mm512_fmadd_pd (_mm512_loadu_pd (centre + h), _mm512_add_pd (a, c), y0);
                ym = _mm512_fmadd_pd (_mm512_loadu_pd (middle + h), _mm512_add_pd (a, b), ym);

                if constexpr (F == 4)
                {
                    const auto t1 = _mm512_loadu_pd (first + h);
                    const auto t3 = _mm512_loadu_pd (last + h);
                    y1 = _mm512_fmadd_pd (t1, a, _mm512_fmadd_pd (t3, b, y1));
                    y3 = _mm512_fmadd_pd (t3, a, _mm512_fmadd_pd (t1, b, y3));
                }
            }

            phases[0][i] = _mm512_reduce_add_pd (y0) + centre[half] * x[-half];
            phases[F / 2][i] = _mm512_reduce_add_pd (ym);

            if constexpr (F == 4)
            {
                phases[1][i] = _mm512_reduce_add_pd (y1);
                phases[3][i] = _mm512_reduce_add_pd (y3);
            }
        }
    }

    template <int F>
    [[MQF9D_AVX512]] void interpolateAt (const Taps& taps, const double* input, int n, double* const* phases)
    {
        auto i = 0;

        // Folding the taps pays only where whole vectors follow; short blocks are common.
        if (n >= 8)
        {
            const Folded folded (taps);
            i = interpolateVectors<F, 4> (taps, folded, input, i, n, phases);
            i = interpolateVectors<F, 2> (taps, folded, input, i, n, phases);
            i = interpolateVectors<F, 1> (taps, folded, input, i, n, phases);
        }

        if (n - i >= 4)
            interpolateMasked<F> (taps, input, i, n, phases);
        else
            interpolateSingles<F> (taps, input, i, n, phases);
    }

    [[MQF9D_AVX512]] void interpolate (const Taps& taps, int factor, const double* input, int n, double* const* phases)
    {
        if (factor == 4)
            interpolateAt<4> (taps, input, n, phases);
        else
            interpolateAt<2> (taps, input, n, phases);
    }

    template <typename Map>
    [[MQF9D_AVX512, gnu::always_inline]] inline __m512d column (const Map& map, int c, int r)
    {
        return _mm512_load_pd (map.columns[(std::size_t) c].data() + 8 * r);
    }

    // Rows 0-7 (the six states and outputs 0 and 1) in one register, outputs 2-7 in a second one
    // where there are more than two. The states' share is split into three short sums, so one
    // block's states reach the next block's in few steps.
    // The registers below hold a cascade of three sections: six states, then the outputs.
    static_assert (numStates == 6);

    template <int F, int K, typename Map = StepMap>
    [[MQF9D_AVX512]] void runBlocks (const Map& map, const Channel* channels, int start, int count)
    {
        constexpr int numSteps = Map::numSteps;
        constexpr int numOutputs = numSteps / F;
        constexpr int numRegisters = numStates + numOutputs > 8 ? 2 : 1;
        constexpr __mmask8 stateLanes = (1 << numStates) - 1;
        __m512d rows[(std::size_t) K][(std::size_t) numRegisters];

        // Local copies of the rows' addresses: a store of output could otherwise change them as far
        // as the compiler knows, and loads are what limits this loop.
        const double* input[(std::size_t) K][(std::size_t) F];
        double* output[(std::size_t) K];

        for (int j = 0; j < K; ++j)
        {
            rows[j][0] = _mm512_maskz_loadu_pd (stateLanes, channels[j].state->data());
            std::copy (channels[j].input, channels[j].input + F, input[j]);
            output[j] = channels[j].output;
        }

        for (int b = 0; b < count; ++b)
        {
            const auto first = start / F + b * numOutputs;
            __m512d s[(std::size_t) K][(std::size_t) numStates], x[(std::size_t) K][(std::size_t) numSteps];

            for (int j = 0; j < K; ++j)
            {
                for (int k = 0; k < numStates; ++k)
                    s[j][k] = _mm512_permutexvar_pd (_mm512_set1_epi64 (k), rows[j][0]);

                for (int t = 0; t < numSteps; ++t)
                    x[j][t] = _mm512_set1_pd (input[j][t % F][first + t / F]);
            }

            // Each column is loaded once for all K channels.
            for (int r = 0; r < numRegisters; ++r)
            {
                __m512d inputs[(std::size_t) K][2];
                for (int t = 0; t < numSteps; ++t)
                {
                    const auto weights = column (map, numStates + t, r);
                    for (int j = 0; j < K; ++j)
                        inputs[j][t % 2] = t < 2 ? _mm512_mul_pd (weights, x[j][t])
                                                 : _mm512_fmadd_pd (weights, x[j][t], inputs[j][t % 2]);
                }

                __m512d weights[numStates];
                for (int k = 0; k < numStates; ++k)
                    weights[k] = column (map, k, r);

                for (int j = 0; j < K; ++j)
                {
                    const auto a =
                        _mm512_fmadd_pd (weights[0], s[j][0], _mm512_fmadd_pd (weights[1], s[j][1], inputs[j][0]));
                    const auto c =
                        _mm512_fmadd_pd (weights[2], s[j][2], _mm512_fmadd_pd (weights[3], s[j][3], inputs[j][1]));
                    const auto d = _mm512_fmadd_pd (weights[4], s[j][4], _mm512_mul_pd (weights[5], s[j][5]));
                    rows[j][r] = _mm512_add_pd (a, _mm512_add_pd (c, d));
                }
            }

            // Output k is row 6 + k.
            for (int j = 0; j < K; ++j)
            {
                auto* out = output[j] + first;
                if constexpr (numOutputs == 1)
                    _mm_storel_pd (out, _mm512_extractf64x2_pd (rows[j][0], 3));
                else
                    _mm_storeu_pd (out, _mm512_extractf64x2_pd (rows[j][0], 3));

                if constexpr (numRegisters == 2)
                    _mm512_mask_storeu_pd (out + 2, (__mmask8) ((1 << (numOutputs - 2)) - 1), rows[j][1]);
            }
        }

        // Plain stores, since a masked one cannot be forwarded to the loads that check the states next.
        for (int j = 0; j < K; ++j)
        {
            auto* state = channels[j].state->data();
            _mm256_storeu_pd (state, _mm512_castpd512_pd256 (rows[j][0]));
            _mm_storeu_pd (state + 4, _mm512_extractf64x2_pd (rows[j][0], 2));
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
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
               && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx2")
               && __builtin_cpu_supports ("fma");
    }

#undef MQF9D_AVX512
} // namespace

extern const Kernel avx512 { "AVX-512", isSupported, interpolate, filter };
} // namespace QLT::MQF9DKernels
