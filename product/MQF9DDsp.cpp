#include "MQF9DDsp.h"

#include <algorithm>

namespace QLT
{
MQF9DDsp::MQF9DDsp (BaseProcessor* owner)
    : BaseDsp (owner),
      dryDelay (std::make_unique<DSP::CircularBuffer>())
{
    latency = delayLength;
    setFreq (lowCutStep, highCutStep, loadStep);
}

void MQF9DDsp::setFreq (int lowCutIndex, int highCutIndex, int loadIndex)
{
    lowCutStep = lowCutIndex;
    highCutStep = highCutIndex;
    loadStep = loadIndex;
}

void MQF9DDsp::prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs)
{
    if (newSampleRate != sampleRate || maximumBlockSize != blockSize || numInputs != numInputChannels
        || numOutputs != numOutputChannels)
    {
        sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
        numInputChannels = numInputs;
        numOutputChannels = numOutputs;
        DSP::CircularBuffer::realloc (dryDelay, numProcessedChannels(), delayLength);
        targetMix = 1.0;
        setFreq (0, 10, 0);
    }

    dryDelay->clear();
}

void MQF9DDsp::parameterChanged (int index, float value)
{
    switch (index)
    {
        case 0: targetMix = value > 0.5f ? 1.0 : 0.0; break;
        case 1: setFreq ((int) value, highCutStep, loadStep); break;
        case 2: setFreq (lowCutStep, (int) value, loadStep); break;
        case 3: setFreq (lowCutStep, highCutStep, (int) value); break;
        default: break;
    }
}

int MQF9DDsp::numProcessedChannels() const noexcept
{
    return std::min ({ numInputChannels, numOutputChannels, maxChannels });
}

template <typename Sample>
void MQF9DDsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    processBypassed (numSamples, inputs, outputs);
}

template <typename Sample>
void MQF9DDsp::processBypassed (int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    const auto numChannels = numProcessedChannels();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* in = inputs[channel];
        auto* out = outputs[channel];

        for (int n = 0; n < numSamples; ++n)
            out[n] = (Sample) dryDelay->delayStep (channel, (double) in[n]);
    }
}

void MQF9DDsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs);
}

void MQF9DDsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs)
{
    process (numSamples, inputs, outputs);
}

void MQF9DDsp::processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    processBypassed (numSamples, inputs, outputs);
}

void MQF9DDsp::processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs)
{
    processBypassed (numSamples, inputs, outputs);
}
} // namespace QLT
