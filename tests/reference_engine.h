/*
 * Computes the expected output of an oversampled filter engine with mix, bypass and coefficient
 * crossfades, for comparison with a faster one. prepare() must come first: it sizes the delay
 * lines and designs the filter. parameterChanged() only sets targets; process() moves towards
 * them, the mix and gain once per sample and the coefficient fade once per oversampled step. Each
 * input sample is interpolated to `factor` points, every point goes through the outgoing and the
 * incoming filter, and the first point is blended with a dry signal delayed by 16 samples.
 */
#pragma once

#include "MQF9DDsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// The oversampled engine written out literally, sample by sample, in the order of its definition:
// both filters always run, sums in order of increasing tap, in the given arithmetic. The product's
// engine must match it.
template <typename Real>
class ReferenceEngineOf
{
public:
    using Set = QLT::MQF9DNetwork::Coefficients;

    void prepare (double sampleRate, int numChannelsIn)
    {
        // Parameters return to their defaults only when the rate or channel count changes;
        // preparing again with the same values keeps them and clears just the signal state.
        if (sampleRate != rate || numChannelsIn != numChannels)
        {
            rate = sampleRate;
            numChannels = std::min (numChannelsIn, 8);
            alpha = 1.0 - std::exp (-1.0 / (QLT::MQF9DDsp::fadeSeconds * rate));
            factor = QLT::MQF9DNetwork::oversamplingFactorFor (rate);
            increment = 1.0 / (QLT::MQF9DDsp::fadeSeconds * rate * factor);
            table = QLT::MQF9DNetwork::makeInterpolationTable (factor);
            targetMix = 1.0;
            steps = defaultSteps();
            design();
        }

        mix = targetMix;
        gain = targetGain;
        history.assign ((size_t) numChannels, std::vector<double> (33, 0.0));
        dry.assign ((size_t) numChannels, std::vector<double> (16, 0.0));
        position = 0;
        outgoingState = incomingState = {};
        // Both sets equal the target and both states are zero, so the fade that `pending` starts
        // at the first step crosses between identical outputs.
        outgoing = incoming = target;
        fade = 1.0;
        pending = true;
    }

    void parameterChanged (int index, float value)
    {
        if (index == 0)
            targetMix = value > 0.5f ? 1.0 : 0.0;
        else if (index <= 3)
        {
            steps[(size_t) index - 1] = (int) value;
            design();
        }
    }

    /** Bypassed by the host, the output fades linearly to the dry path in 50 ms. */
    void process (int numSamples, std::vector<std::vector<double>>& channels, bool bypassed = false)
    {
        targetGain = bypassed ? 0.0 : 1.0;

        for (int n = 0; n < numSamples; ++n)
        {
            mix += (targetMix - mix) * alpha;
            if (std::abs (targetMix - mix) < 0x1p-24)
                mix = targetMix;

            const auto gainStep = 1.0 / (QLT::MQF9DDsp::fadeSeconds * rate);
            gain = targetGain > gain ? std::min (gain + gainStep, targetGain) : std::max (gain - gainStep, targetGain);
            std::array<std::array<Real, 4>, 8> v {};
            std::array<double, 8> delayed {};

            for (int c = 0; c < numChannels; ++c)
            {
                const auto x = channels[(size_t) c][(size_t) n];
                auto& d = dry[(size_t) c];
                auto& h = history[(size_t) c];
                // Read before it is overwritten, the slot holds the input of 16 samples ago.
                delayed[(size_t) c] = d[(size_t) (position % 16)];
                d[(size_t) (position % 16)] = x;
                h[(size_t) (position % 33)] = x;

                // Tap k takes the sample k steps back. Adding 33 * 64 keeps the index positive:
                // position 0 and k = 32 give 2080 % 33 = 1.
                for (int p = 0; p < factor; ++p)
                    for (int k = 0; k < 33; ++k)
                        v[(size_t) c][(size_t) p] +=
                            (Real) table[(size_t) p][(size_t) k] * h[(size_t) ((position - k + 33 * 64) % 33)];
            }

            ++position;

            for (int p = 0; p < factor; ++p)
            {
                fade = std::min (fade + increment, 1.0);

                // A design made during a fade waits for its end, and only the latest target is
                // taken. The filter now fading out keeps its state and so runs on without a jump;
                // the new one starts from silence.
                if (fade >= 1.0 && pending)
                {
                    pending = false;
                    fade = 0.0;
                    outgoing = incoming;
                    incoming = target;
                    outgoingState = incomingState;
                    incomingState = {};
                }

                for (int c = 0; c < numChannels; ++c)
                {
                    const auto x = v[(size_t) c][(size_t) p];
                    const auto yo = run (outgoing, outgoingState[(size_t) c], x);
                    const auto yi = run (incoming, incomingState[(size_t) c], x);
                    v[(size_t) c][(size_t) p] = yo + (yi - yo) * (Real) fade;
                }
            }

            // Only point 0 of each oversampled group is kept, which brings the signal back to the
            // input rate.
            for (int c = 0; c < numChannels; ++c)
                channels[(size_t) c][(size_t) n] =
                    (double) (delayed[(size_t) c] + (v[(size_t) c][0] - delayed[(size_t) c]) * (Real) (mix * gain));
        }
    }

private:
    using State = std::array<Real, 6>;

    static Real run (const Set& set, State& state, Real x)
    {
        // Three second-order sections in series, transposed direct form II, each with five
        // coefficients in the order b0, b1, a1, b2, a2 and two state values.
        for (size_t k = 0; k < 3; ++k)
        {
            const auto* c = set.data() + 5 * k;
            const Real y = (Real) c[0] * x + state[2 * k];
            state[2 * k] = (Real) c[1] * x - (Real) c[2] * y + state[2 * k + 1];
            state[2 * k + 1] = (Real) c[3] * x - (Real) c[4] * y;
            x = y;
        }

        return x;
    }

    void design()
    {
        target = QLT::MQF9DNetwork::design (steps[0], steps[1], steps[2], rate * factor);
        pending = true;
    }

    double rate = 0.0, alpha = 0.0, increment = 0.0, mix = 1.0, targetMix = 1.0, fade = 1.0;
    double gain = 1.0, targetGain = 1.0;
    int numChannels = 0, factor = 1;
    long position = 0;
    bool pending = false;
    static std::array<int, 3> defaultSteps()
    {
        using namespace QLT::MQF9DParameters;
        return { defaults[lowCut], defaults[highCut], defaults[load] };
    }

    std::array<int, 3> steps = defaultSteps();
    QLT::MQF9DNetwork::InterpolationTable table {};
    std::vector<std::vector<double>> history, dry;
    Set outgoing {}, incoming {}, target {};
    std::array<State, 8> outgoingState {}, incomingState {};
};

using ReferenceEngine = ReferenceEngineOf<double>;
