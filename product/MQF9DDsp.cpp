#include "MQF9DDsp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>

namespace QLT
{
namespace
{
    // Told apart by the exponent's bits rather than a comparison, so that the loops vectorise.
    template <typename Sample>
    double finiteOrZero (Sample x) noexcept
    {
        using Bits = std::conditional_t<sizeof (Sample) == 4, std::uint32_t, std::uint64_t>;
        constexpr auto exponent = sizeof (Sample) == 4 ? Bits (0x7f800000u) : Bits (0x7ff0000000000000u);
        const auto bits = std::bit_cast<Bits> (x);
        const auto keep = (bits & exponent) == exponent ? Bits (0) : ~Bits (0);
        return (double) std::bit_cast<Sample> (bits & keep);
    }

    // Far above any real signal (200 dB over full scale), while a signal with floating-point headroom
    // far over 0 dBFS stays linear: a sample this large starts the channel's filters again.
    constexpr double absurdMagnitude = 1e10;

    // The host's buffers and the engine's own never overlap; said so, the loops need no check for it,
    // which short blocks would feel.
    template <typename From, typename To, typename Function>
    void transformApart (const From* __restrict from, int n, To* __restrict to, Function function) noexcept
    {
        for (int i = 0; i < n; ++i)
            to[i] = function (from[i]);
    }

    // Nothing that is no number leaves: a filter overflowing on a huge input, or a huge double made
    // a float, gives silence until the filters recover.
    template <typename Sample>
    Sample finiteOutput (double x) noexcept
    {
        const auto y = (Sample) x;
        return std::isfinite (y) ? y : Sample (0);
    }
} // namespace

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
    targetIndex = designIndex (lowCutStep, highCutStep, loadStep);
    if (sampleRate > 0.0)
        target = designs[targetIndex].sections;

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

    // A rate the network is not designed for is refused: the signal passes dry, delayed as ever,
    // until a supported one comes; the designs of the last one stay, unused.
    rateRefused = ! supportsRate (newSampleRate);

    if (rateRefused)
    {
        numInputChannels = numInputs;
        numOutputChannels = numOutputs;
        for (auto& line : lines)
            line.fill (0.0);
        linePosition = 0;
        return;
    }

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
        std::vector<Filter> newDesigns ((std::size_t) (numLowCutSteps * numHighCutSteps * numLoadSteps));
        for (int lowCut = 0; lowCut < numLowCutSteps; ++lowCut)
            for (int highCut = 0; highCut < numHighCutSteps; ++highCut)
                for (int load = 0; load < numLoadSteps; ++load)
                    newDesigns[designIndex (lowCut, highCut, load)] =
                        Filter (design (lowCut, highCut, load, newSampleRate * newFactor), table, newFactor);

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
        designs = std::move (newDesigns);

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
    incoming = &designs[targetIndex];
    outgoing = incoming;
    fadeStep = fadeLength;
    pending = true;
    uncheckedSamples = 0;
    outgoingMoved = false;
    absurdChecksLeft = {};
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

    const auto numChannels = numProcessedChannels();

    if (rateRefused)
        return processDry (numSamples, inputs, outputs, numChannels);

    // Short blocks, settled, go straight through the kernel, without the fades' bookkeeping: it took a
    // quarter of a single sample's time. Single samples get a copy of their own, without loops.
    if (numSamples <= chunk && isCrossfadeSettled() && isMixSettled())
    {
        if (numSamples == 1)
            return processSettled (1, inputs, outputs, numChannels);

        return processSettled (numSamples, inputs, outputs, numChannels);
    }

    // Inputs are all read before any output is written, so the buffers may be the same.
    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = std::min (chunk, numSamples - start);

        storeChunk (inputs, start, n, numChannels);
        markAbsurdInput (n, numChannels);
        filterChunk (n, numChannels);
        // Settled, the mix stays as it is; its fade is a serial chain worth skipping.
        const auto mixSettled = isMixSettled();
        if (! mixSettled)
            mixChunk (n);

        for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
        {
            const auto* dry = lines[c].data() + historyLength + linePosition - delayLength;
            const auto* wet = filtered[c].data();
            auto* destination = outputs[c] + start;

            // Settled, the mix is all or nothing; "Off" passes the delayed input exactly, whatever
            // the filters hold.
            if (mixSettled)
            {
                const auto* source = currentMix * activeGain == 0.0 ? dry : wet;
                transformApart (source, n, destination, finiteOutput<Sample>);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto mix = mixAt[(std::size_t) i];
                    destination[i] = finiteOutput<Sample> (mix == 0.0 ? dry[i] : dry[i] + (wet[i] - dry[i]) * mix);
                }
            }
        }

        linePosition += n;
    }
}

template <typename Sample>
[[gnu::always_inline]] inline void MQF9DDsp::processSettled (int n, const Sample* const* inputs, Sample* const* outputs,
                                                             int numChannels) noexcept
{
    if (linePosition + n > lineCapacity)
        moveHistoryBack (numChannels);

    std::array<MQF9DKernels::Channel, maxChannels> channels;
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        auto* line = lines[c].data() + historyLength + linePosition;
        transformApart (inputs[c], n, line, finiteOrZero<Sample>);

        channels[c] = { &incomingStates[c], line, filtered[c].data() };
    }

    markAbsurdInput (n, numChannels);
    kernel->filter (*incoming, std::span (channels.data(), (std::size_t) numChannels), 0, n);
    checkStates (n, numChannels);

    const auto wet = currentMix * activeGain != 0.0;
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        const auto* source = wet ? filtered[c].data() : chunkInput (c) - delayLength;
        transformApart (source, n, outputs[c], finiteOutput<Sample>);
    }

    linePosition += n;
}

template <typename Sample>
[[gnu::always_inline]] inline void MQF9DDsp::storeChunk (const Sample* const* inputs, int start, int n,
                                                         int numChannels) noexcept
{
    if (linePosition + n > lineCapacity)
        moveHistoryBack (numChannels);

    // Every channel's samples are stored before any is read back: a vector load just after the store
    // of a sample it covers waits for that store, which short blocks would feel. A sample that is no
    // number is silence here, before the filters or the dry path see it.
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
        transformApart (inputs[c] + start, n, lines[c].data() + historyLength + linePosition, finiteOrZero<Sample>);
}

// Whether any of a line's `n` samples from `x` on is absurd. More than a few go to the kernel, whose
// vectors are wider; a few are told apart here, by their bits, so that the loop vectorises on every
// processor: a magnitude's bits plus the offset carry into the sign's place exactly where it is absurd.
[[gnu::always_inline]] inline bool MQF9DDsp::anyAbsurd (const double* x, int n) const noexcept
{
    if (n > 16)
        return kernel->peak (x, n) >= absurdMagnitude;

    constexpr auto sign = std::uint64_t (1) << 63;
    constexpr auto offset = sign - std::bit_cast<std::uint64_t> (absurdMagnitude);
    std::uint64_t carries = 0;
    for (int i = 0; i < n; ++i)
        carries |= (std::bit_cast<std::uint64_t> (x[i]) & ~sign) + offset;

    return (carries & sign) != 0;
}

[[gnu::always_inline]] inline void MQF9DDsp::markAbsurdInput (int n, int numChannels) noexcept
{
    // An absurd sample resets the filters twice: at the next check, and at the one after it, when it has
    // left the interpolator's history, from which the first reset takes the filters' new states.
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
        if (anyAbsurd (chunkInput (c), n))
            absurdChecksLeft[c] = 2;
}

template <typename Sample>
void MQF9DDsp::processDry (int numSamples, const Sample* const* inputs, Sample* const* outputs,
                           int numChannels) noexcept
{
    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = std::min (chunk, numSamples - start);

        storeChunk (inputs, start, n, numChannels);
        for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
            transformApart (chunkInput (c) - delayLength, n, outputs[c] + start, finiteOutput<Sample>);

        linePosition += n;
    }
}

bool MQF9DDsp::isCrossfadeSettled() const noexcept
{
    return ! pending && fadeStep >= fadeLength;
}

bool MQF9DDsp::isMixSettled() const noexcept
{
    return currentMix == targetMix && activeGain == targetActiveGain;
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

const double* MQF9DDsp::chunkInput (std::size_t channel) const noexcept
{
    return lines[channel].data() + historyLength + linePosition;
}

void MQF9DDsp::filterChunk (int n, int numChannels) noexcept
{
    // Settled with nothing waiting, there is no fade to lay out. Settled, the outgoing filter's
    // output is weighted by zero and its state is replaced at the next adoption, so it only needs
    // to run during a fade.
    const auto changing = ! isCrossfadeSettled();
    const auto swapStep = changing ? scheduleFade (n * factor) : -1;
    const auto settled = ! changing || (swapStep < 0 && fadeAt[0] >= 1.0);

    std::array<MQF9DKernels::Channel, maxChannels> incomingChannels, outgoingChannels;
    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        incomingChannels[c] = { &incomingStates[c], chunkInput (c), filtered[c].data() };
        outgoingChannels[c] = { &outgoingStates[c], chunkInput (c), fadingOut[c].data() };
    }

    const auto run = [&] (int from, int to)
    {
        kernel->filter (*incoming, std::span (incomingChannels.data(), (std::size_t) numChannels), from, to);
        if (! settled)
            kernel->filter (*outgoing, std::span (outgoingChannels.data(), (std::size_t) numChannels), from, to);
    };

    if (swapStep < 0)
    {
        run (0, n);
    }
    else
    {
        // The host sample whose oversampled step adopts the design gives its output from the
        // filters before; the new one takes over at the host rate from the next boundary on.
        const auto sample = swapStep / factor, phase = swapStep % factor;
        const auto next = phase == 0 ? sample : sample + 1;
        run (0, next);
        adopt (sample, phase, numChannels);
        run (next, n);
    }

    // Settled, the outgoing states did not move.
    outgoingMoved = outgoingMoved || ! settled;
    checkStates (n, numChannels);

    if (settled)
        return;

    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        const auto* position = fadeAt.data();
        const auto* fading = fadingOut[c].data();
        auto* y = filtered[c].data();

        // Exactly the incoming filter's output once the position is 1, without a branch.
        for (std::size_t i = 0; i < (std::size_t) n; ++i)
            y[i] = y[i] * position[i] + fading[i] * (1.0 - position[i]);
    }
}

/** The crossfade's position at each host sample of a chunk (at its oversampled step F i), common to
    every channel, and the step at which a waiting design is adopted (at most one per chunk, since
    the next needs a whole fade and a new design), or -1. */
int MQF9DDsp::scheduleFade (int numSteps) noexcept
{
    // The position would reach 1 at this step; a waiting design is adopted there.
    const auto end = std::max (fadeLength - fadeStep - 1, 0);
    const auto swapStep = pending && end < numSteps ? end : -1;
    const auto* curve = fadeCurve.data();

    // Only the host samples' steps are mixed.
    const auto n = (std::size_t) (numSteps / factor);

    if (swapStep < 0)
    {
        const auto* from = curve + std::min (fadeStep, fadeLength) + 1;
        for (std::size_t i = 0; i < n; ++i)
            fadeAt[i] = from[i * (std::size_t) factor];

        fadeStep = std::min (fadeStep + numSteps, fadeLength);
        return -1;
    }

    pending = false;
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto t = (int) i * factor;
        fadeAt[i] = t < swapStep ? curve[fadeStep + 1 + t] : curve[t - swapStep];
    }

    fadeStep = std::min (numSteps - 1 - swapStep, fadeLength);
    return swapStep;
}

// The one place a waiting design is adopted: the outgoing filter carries on exactly where the
// incoming one was, so nothing jumps, and the waiting design starts from silence at oversampled
// step `phase` of host sample `sample` of the chunk. It runs oversampled through that sample's
// remaining phases, then hands over to its host-rate form. Channels not in this block's buffer
// take part from silence.
void MQF9DDsp::adopt (int sample, int phase, int numChannels) noexcept
{
    outgoing = incoming;
    outgoingStates = incomingStates;
    incoming = &designs[targetIndex];
    incomingStates = {};

    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        const auto* x = chunkInput (c) + sample;
        MQF9DKernels::SectionStates sections {};

        if (phase == 0)
        {
            incomingStates[c] = incoming->handOver (sections, x);
            continue;
        }

        for (auto p = (std::size_t) phase; p < (std::size_t) factor; ++p)
        {
            auto u = 0.0;
            for (std::size_t k = 0; k < (std::size_t) MQF9DNetwork::numTaps; ++k)
                u += interpolationTable[p][k] * x[-(std::ptrdiff_t) k];

            MQF9DKernels::stepSections (incoming->sections, sections, u);
        }

        incomingStates[c] = incoming->handOver (sections, x + 1);
    }
}

// Short blocks are checked together, once they add up to a chunk.
void MQF9DDsp::checkStates (int n, int numChannels) noexcept
{
    uncheckedSamples += n;
    if (uncheckedSamples < chunk)
        return;

    clearBrokenStates (n, numChannels, outgoingMoved);
    uncheckedSamples = 0;
    outgoingMoved = false;
}

void MQF9DDsp::mixChunk (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        stepMix();
        mixAt[(std::size_t) i] = currentMix * activeGain;
    }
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

// An absurdly large input sample would take seconds to decay in the recursive filters; the channel's
// filters start again from silence instead: zero section states, with the input history as it is.
// (A sample that is no number never reaches them.) Signals of unit amplitude keep every state below
// about 1e6, so a state beyond 1e20 (some 280 dB more) is never music either. Checked after every
// chunk, or after as many short blocks as make one, so a bad sample costs at most about two chunks.
void MQF9DDsp::clearBrokenStates (int n, int numChannels, bool outgoingRan) noexcept
{
    static constexpr double stateLimit = 1e20;

    // Written so that NaN fails the comparison, and without a branch per state.
    const auto sound = [] (const MQF9DKernels::State& state)
    {
        auto broken = false;
        for (const auto s : state)
            broken |= ! (std::abs (s) < stateLimit);
        return ! broken;
    };

    for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
    {
        const auto absurd = absurdChecksLeft[c] > 0;

        if (absurd || ! sound (incomingStates[c]) || (outgoingRan && ! sound (outgoingStates[c])))
        {
            const auto* history = chunkInput (c) + n;
            outgoingStates[c] = outgoing->handOver ({}, history);
            incomingStates[c] = incoming->handOver ({}, history);
        }

        absurdChecksLeft[c] -= absurd ? 1 : 0;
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
