#include "MQF9DKernels.h"

// Plain C++ for every processor: the reference the other kernels are checked against.
namespace QLT::MQF9DKernels
{
namespace Portable
{
    namespace
    {
        // A few channels at once, so that their chains of sections overlap.
        template <int F, int N>
        void run (const MQF9DNetwork::Coefficients& sections, const Channel* channels, int from, int to)
        {
            // Local copies: a store to an output could otherwise change them as far as the compiler knows.
            const auto k = sections;
            std::array<State, (std::size_t) N> s;
            for (int j = 0; j < N; ++j)
                s[(std::size_t) j] = *channels[j].state;

            for (int t = from; t < to; ++t)
            {
                for (int j = 0; j < N; ++j)
                {
                    const auto y = step (k, s[(std::size_t) j], channels[j].input[t % F][t / F]);
                    if (t % F == 0)
                        channels[j].output[t / F] = y;
                }
            }

            for (int j = 0; j < N; ++j)
                *channels[j].state = s[(std::size_t) j];
        }

        template <int F>
        void runAll (const MQF9DNetwork::Coefficients& sections, std::span<const Channel> channels, int from, int to)
        {
            std::size_t c = 0;
            for (; c + 2 <= channels.size(); c += 2)
                run<F, 2> (sections, channels.data() + c, from, to);

            if (c < channels.size())
                run<F, 1> (sections, channels.data() + c, from, to);
        }
    } // namespace

    void filter (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to)
    {
        switch (factor)
        {
            case 4: runAll<4> (cascade.coefficients, channels, from, to); break;
            case 2: runAll<2> (cascade.coefficients, channels, from, to); break;
            default: runAll<1> (cascade.coefficients, channels, from, to); break;
        }
    }

    // Sums in order of increasing tap, as the filter is defined.
    void interpolate (const Taps& taps, int factor, const double* input, int n, double* const* phases)
    {
        for (int p = 0; p < factor; ++p)
        {
            const auto& row = taps[(std::size_t) p];
            auto* __restrict y = phases[p];

            for (int i = 0; i < n; ++i)
                y[i] = row[0] * input[i];

            for (int k = 1; k < numTaps; ++k)
            {
                const auto* __restrict x = input - k;
                const auto tap = row[(std::size_t) k];

                for (int i = 0; i < n; ++i)
                    y[i] += tap * x[i];
            }
        }
    }

    // The phases' sums side by side, so that their chains of additions overlap.
    void interpolateTail (const Taps& taps, int factor, const double* input, int from, int n, double* const* phases)
    {
        for (int i = from; i < n; ++i)
        {
            std::array<double, maxFactor> sums {};
            for (std::size_t p = 0; p < maxFactor; ++p)
                sums[p] = taps[p][0] * input[i];

            for (int k = 1; k < numTaps; ++k)
                for (std::size_t p = 0; p < maxFactor; ++p)
                    sums[p] += taps[p][(std::size_t) k] * input[i - k];

            for (int p = 0; p < factor; ++p)
                phases[p][i] = sums[(std::size_t) p];
        }
    }
} // namespace Portable

const Kernel portable { "portable", [] { return true; }, Portable::interpolate, Portable::filter };
} // namespace QLT::MQF9DKernels
