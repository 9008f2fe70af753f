#include "MQF9DDsp.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace QLT
{
MQF9DDsp::MQF9DDsp (BaseProcessor* owner)
    : BaseDsp (owner)
{
    latency = delayLength;
    setSteps (lowCutStep, highCutStep, loadStep);
}

void MQF9DDsp::setSteps (int newLowCutStep, int newHighCutStep, int newLoadStep)
{
    lowCutStep = newLowCutStep;
    highCutStep = newHighCutStep;
    loadStep = newLoadStep;

    // Before the first preparation there is no rate to design for, and nothing is heard.
    if (sampleRate > 0.0)
        target = designs[designIndex (lowCutStep, highCutStep, loadStep)];

    pending = true;
}

std::size_t MQF9DDsp::designIndex (int lowCut, int highCut, int load) noexcept
{
    using namespace MQF9DNetwork;
    return (std::size_t) ((lowCut * numHighCutSteps + highCut) * numLoadSteps + load);
}

//==============================================================================
void MQF9DDsp::prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs)
{
    using namespace MQF9DNetwork;

    if (newSampleRate != sampleRate || maximumBlockSize != blockSize || numInputs != numInputChannels
        || numOutputs != numOutputChannels)
    {
        // Everything that allocates comes before the format is recorded, so a failed allocation
        // leaves the next preparation to do it all again.
        const auto newFactor = oversamplingFactorFor (newSampleRate);
        const auto table = makeInterpolationTable (newFactor);
        const auto newFadeIncrement = 1.0 / (fadeSeconds * newSampleRate * newFactor);
        auto curve = makeFadeCurve (newFadeIncrement);

        // Every design at the new filter rate, so that a change on the audio thread is a look-up.
        for (int lowCut = 0; lowCut < numLowCutSteps; ++lowCut)
            for (int highCut = 0; highCut < numHighCutSteps; ++highCut)
                for (int load = 0; load < numLoadSteps; ++load)
                    designs[designIndex (lowCut, highCut, load)] =
                        design (lowCut, highCut, load, newSampleRate * newFactor);

        sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
        numInputChannels = numInputs;
        numOutputChannels = numOutputs;
        smoothing = 1.0 - std::exp (-1.0 / (fadeSeconds * sampleRate));
        activeGainIncrement = 1.0 / (fadeSeconds * sampleRate);
        factor = newFactor;
        fadeIncrement = newFadeIncrement;
        fadeCurve = std::move (curve);
        fadeLength = (int) fadeCurve.size() - chunk * MQF9DNetwork::maxFactor - 1;
        interpolationTable = table;

        // The processor sends every parameter again before the next block.
        using namespace MQF9DParameters;
        targetMix = 1.0;
        setSteps (defaults[lowCut], defaults[highCut], defaults[load]);
    }

    currentMix = targetMix;
    activeGain = targetActiveGain;
    for (auto& line : lines)
        line.fill (0.0);
    linePosition = 0;
    outgoingStates = {};
    incomingStates = {};
    incoming = MQF9DKernels::Cascade (target, factor);
    outgoing = incoming;
    fadeStep = fadeLength;
    pending = true;
}

std::vector<double> MQF9DDsp::makeFadeCurve (double increment)
{
    std::vector<double> curve { 0.0 };

    while (curve.back() < 1.0)
        curve.push_back (std::min (curve.back() + increment, 1.0));

    curve.resize (curve.size() + chunk * MQF9DNetwork::maxFactor, 1.0);
    return curve;
}

void MQF9DDsp::parameterChanged (int index, float value)
{
    switch (index)
    {
        case MQF9DParameters::pow: targetMix = value > 0.5f ? 1.0 : 0.0; break;
        case MQF9DParameters::lowCut: setSteps ((int) value, highCutStep, loadStep); break;
        case MQF9DParameters::highCut: setSteps (lowCutStep, (int) value, loadStep); break;
        case MQF9DParameters::load: setSteps (lowCutStep, highCutStep, (int) value); break;
        default: break;
    }
}

int MQF9DDsp::numProcessedChannels() const noexcept
{
    return std::min ({ numInputChannels, numOutputChannels, maxChannels, numBufferChannels });
}

//==============================================================================
template <typename Sample>
void MQF9DDsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs, bool bypassed)
{
    if (numSamples < 1)
        return;

    // While bypassed the filters keep running on the input, so leaving the bypass fades back
    // in from up-to-date states.
    targetActiveGain = bypassed ? 0.0 : 1.0;

    switch (factor)
    {
        case 4: processOversampled<4> (numSamples, inputs, outputs); break;
        case 2: processOversampled<2> (numSamples, inputs, outputs); break;
        default: processOversampled<1> (numSamples, inputs, outputs); break;
    }
}

template <int F, typename Sample>
void MQF9DDsp::processOversampled (int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    const auto numChannels = numProcessedChannels();

    // Inputs are all read before any output is written, so the buffers may be the same.
    std::array<const Sample*, maxChannels> in {};
    std::array<Sample*, maxChannels> out {};
    std::copy (inputs, inputs + numChannels, in.begin());
    std::copy (outputs, outputs + numChannels, out.begin());

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = std::min (chunk, numSamples - start);

        if (linePosition + n > lineCapacity)
            moveHistoryBack (numChannels);

        // Every channel's samples are stored before any is read back: a vector load just after
        // the store of a sample it covers waits for that store, which short blocks would feel.
        // A sample that is no number is silence here, before the filters or the dry path see it.
        for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
            std::transform (in[c] + start, in[c] + start + n, lines[c].data() + historyLength + linePosition,
                            [] (Sample x) { return std::isfinite (x) ? (double) x : 0.0; });

        for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
        {
            auto* newSamples = lines[c].data() + historyLength + linePosition;

            // Without oversampling the interpolator is the dry path's delay.
            if constexpr (F == 1)
            {
                filterInput[c][0] = newSamples - delayLength;
            }
            else
            {
                std::array<double*, MQF9DNetwork::maxFactor> rows {};
                for (std::size_t p = 0; p < (std::size_t) F; ++p)
                    rows[p] = upsampled[c][p].data();

                kernel->interpolate (interpolationTable, F, newSamples, n, rows.data());
                std::copy (rows.begin(), rows.end(), filterInput[c].begin());
            }
        }

        filterChunk<F> (n, numChannels);
        const auto mixSettled = mixChunk (n);

        for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
        {
            const auto* dry = lines[c].data() + historyLength + linePosition - delayLength;
            const auto* wet = filtered[c].data();
            auto* destination = out[c] + start;

            // Settled, the mix is all or nothing; "Off" passes the delayed input exactly, whatever
            // the filters hold. Nothing that is no number leaves: a filter overflowing on a huge
            // input, or a huge double made a float, gives silence until the filters recover.
            const auto finite = [] (double x)
            {
                const auto y = (Sample) x;
                return std::isfinite (y) ? y : Sample (0);
            };

            if (mixSettled)
            {
                const auto* source = currentMix * activeGain == 0.0 ? dry : wet;
                std::transform (source, source + n, destination, finite);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto mix = mixAt[(std::size_t) i];
                    destination[i] = finite (mix == 0.0 ? dry[i] : dry[i] + (wet[i] - dry[i]) * mix);
                }
            }
        }

        linePosition += n;
    }
}

void MQF9DDsp::moveHistoryBack (int numChannels) noexcept
{
    // Idle channels' lines hold nothing a later block reads before writing it.
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        auto* line = lines[c].data();
        std::copy (line + linePosition, line + linePosition + historyLength, line);
    }

    linePosition = 0;
}

template <int F>
void MQF9DDsp::filterChunk (int n, int numChannels) noexcept
{
    const auto numSteps = n * F;
    const auto swapStep = scheduleFade (numSteps);
    // Settled, the outgoing filter's output is weighted by zero and its state is replaced at the
    // next adoption, so it only needs to run during a fade.
    const auto settled = swapStep < 0 && fadeAt[0] >= 1.0;

    std::array<MQF9DKernels::Channel, maxChannels> incomingChannels, outgoingChannels;
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        incomingChannels[c] = { &incomingStates[c], filterInput[c].data(), filtered[c].data() };
        outgoingChannels[c] = { &outgoingStates[c], filterInput[c].data(), fadingOut[c].data() };
    }

    const auto run = [&] (int from, int to)
    {
        kernel->filter (incoming, F, std::span (incomingChannels.data(), (std::size_t) numChannels), from, to);
        if (! settled)
            kernel->filter (outgoing, F, std::span (outgoingChannels.data(), (std::size_t) numChannels), from, to);
    };

    if (swapStep < 0)
    {
        run (0, numSteps);
    }
    else
    {
        run (0, swapStep);
        adopt();
        run (swapStep, numSteps);
    }

    // Settled, the outgoing states did not move.
    clearBrokenStates (numChannels, ! settled);

    if (settled)
        return;

    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const auto position = fadeAt[(std::size_t) (i * F)];
            const auto fading = fadingOut[c][(std::size_t) i];
            auto& y = filtered[c][(std::size_t) i];
            y = position < 1.0 ? fading + (y - fading) * position : y;
        }
}

/** The crossfade's position at each oversampled step of a chunk, common to every channel, and the
    step at which a waiting design is adopted (at most one per chunk, since the next needs a whole
    fade and a new design), or -1. */
int MQF9DDsp::scheduleFade (int numSteps) noexcept
{
    // The position would reach 1 at this step; a waiting design is adopted there.
    const auto end = std::max (fadeLength - fadeStep - 1, 0);
    const auto swapStep = pending && end < numSteps ? end : -1;
    const auto* curve = fadeCurve.data();

    // Settled with nothing waiting, the positions are not needed.
    if (swapStep < 0 && fadeStep >= fadeLength)
    {
        fadeAt[0] = 1.0;
        return -1;
    }

    if (swapStep < 0)
    {
        std::copy_n (curve + std::min (fadeStep, fadeLength) + 1, numSteps, fadeAt.begin());
        fadeStep = std::min (fadeStep + numSteps, fadeLength);
        return -1;
    }

    pending = false;
    std::copy_n (curve + fadeStep + 1, swapStep, fadeAt.begin());
    std::copy_n (curve, numSteps - swapStep, fadeAt.begin() + swapStep);
    fadeStep = std::min (numSteps - 1 - swapStep, fadeLength);
    return swapStep;
}

// The one place a waiting design is adopted: the outgoing filter carries on exactly where the
// incoming one was, so nothing jumps, and the waiting design starts from silence. Channels not in
// this block's buffer take part as they are.
void MQF9DDsp::adopt() noexcept
{
    outgoing = incoming;
    outgoingStates = incomingStates;
    incoming = MQF9DKernels::Cascade (target, factor);
    incomingStates = {};
}

bool MQF9DDsp::mixChunk (int n) noexcept
{
    // Settled, the mix stays as it is; its fade is a serial chain worth skipping.
    if (currentMix == targetMix && activeGain == targetActiveGain)
        return true;

    for (int i = 0; i < n; ++i)
    {
        stepMix();
        mixAt[(std::size_t) i] = currentMix * activeGain;
    }

    return false;
}

void MQF9DDsp::stepMix() noexcept
{
    // Below single-precision resolution the power fade lands on its target, so that "Off" passes
    // the delayed input exactly and nothing from the filters can reach it.
    static constexpr double mixResolution = 0x1p-24;

    currentMix += (targetMix - currentMix) * smoothing;

    if (std::abs (targetMix - currentMix) < mixResolution)
        currentMix = targetMix;

    activeGain = targetActiveGain > activeGain ? std::min (activeGain + activeGainIncrement, targetActiveGain)
                                               : std::max (activeGain - activeGainIncrement, targetActiveGain);
}

// A non-finite or absurdly large input sample would stay in the recursive filters for ever, or
// take seconds to decay; the channel's filters start again from silence instead. Signals of unit
// amplitude keep every state below about 1e6, so a state beyond 1e20 (some 280 dB more) is
// never music. Checked after every chunk, so a bad sample costs at most the rest of its chunk and the next.
void MQF9DDsp::clearBrokenStates (int numChannels, bool outgoingRan) noexcept
{
    static constexpr double stateLimit = 1e20;

    // Written so that NaN fails the comparison.
    const auto sound = [] (const MQF9DKernels::State& state)
    { return std::all_of (state.begin(), state.end(), [] (double s) { return std::abs (s) < stateLimit; }); };

    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        if (! sound (incomingStates[c]) || (outgoingRan && ! sound (outgoingStates[c])))
        {
            outgoingStates[c] = {};
            incomingStates[c] = {};
        }
    }
}

void MQF9DDsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs, false);
}

void MQF9DDsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs)
{
    process (numSamples, inputs, outputs, false);
}

void MQF9DDsp::processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs, true);
}

void MQF9DDsp::processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs)
{
    process (numSamples, inputs, outputs, true);
}
} // namespace QLT
