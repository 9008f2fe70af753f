#include "qlt_base_processor.h"

#include <cmath>

namespace QLT
{
BaseProcessor::BaseProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr)
{
}

BaseProcessor::~BaseProcessor() = default;

void BaseProcessor::parameterChanged (int, float) {}

void BaseProcessor::createPresets() {}

//==============================================================================
void BaseProcessor::createChoicesParameter (int index,
                                            const juce::String& name,
                                            const juce::StringArray& choices,
                                            int defaultIndex)
{
    valueTreeState.createAndAddParameter (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { name, 1 }, name, choices, defaultIndex));

    rawParameterValues[(size_t) index] = valueTreeState.getRawParameterValue (name);
    lastParameterValues[(size_t) index] = (float) defaultIndex;
    parameterIds[(size_t) index] = name;
    ++numParameters;
}

void BaseProcessor::updateParameters()
{
    const auto force = forceParameterUpdate.load (std::memory_order_relaxed);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto value = rawParameterValues[(size_t) i]->load();
        auto& last = lastParameterValues[(size_t) i];

        if (force || std::abs (last - value) >= 0.0001f)
        {
            last = value;
            dsp->parameterChanged (i, value);
            parameterChanged (i, value);
        }
    }

    forceParameterUpdate.store (false, std::memory_order_relaxed);
}

void BaseProcessor::setParameterValue (int index, float normalisedValue)
{
    if (auto* parameter = valueTreeState.getParameter (parameterIds[(size_t) index]))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalisedValue);
        parameter->endChangeGesture();
    }
}

//==============================================================================
const juce::String BaseProcessor::getName() const
{
    return JucePlugin_Name;
}

void BaseProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto previousRate = lastSampleRate.exchange (sampleRate);
    const auto previousBlockSize = lastBlockSize.exchange (samplesPerBlock);
    const auto previousInputs = lastNumInputChannels.exchange (numInputs);
    const auto previousOutputs = lastNumOutputChannels.exchange (numOutputs);

    if (previousRate == 0.0)
        ignoreNextProgramChange.store (true, std::memory_order_relaxed);
    else if (! juce::approximatelyEqual (previousRate, sampleRate) || previousBlockSize != samplesPerBlock
             || previousInputs != numInputs || previousOutputs != numOutputs)
        forceParameterUpdate.store (true, std::memory_order_relaxed);

    dsp->prepareToPlay (sampleRate, samplesPerBlock, numInputs, numOutputs);
    setLatencySamples (dsp->latency);
}

void BaseProcessor::releaseResources() {}

void BaseProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    ignoreNextProgramChange.store (false, std::memory_order_relaxed);
    updateParameters();
    dsp->processFloat (buffer.getNumSamples(), buffer.getArrayOfWritePointers(), buffer.getArrayOfWritePointers());
}

void BaseProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    ignoreNextProgramChange.store (false, std::memory_order_relaxed);
    updateParameters();
    dsp->processDouble (buffer.getNumSamples(), buffer.getArrayOfWritePointers(), buffer.getArrayOfWritePointers());
}

template <typename Sample>
void BaseProcessor::processBypassed (juce::AudioBuffer<Sample>& buffer)
{
    if (getLatencySamples() != 0)
    {
        auto* const* channels = buffer.getArrayOfWritePointers();

        if constexpr (std::is_same_v<Sample, float>)
            dsp->processBypassedFloat (buffer.getNumSamples(), channels, channels);
        else
            dsp->processBypassedDouble (buffer.getNumSamples(), channels, channels);

        return;
    }

    if (! buffer.hasBeenCleared())
        for (auto channel = getMainBusNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());
}

void BaseProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBypassed (buffer);
}

void BaseProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processBypassed (buffer);
}

juce::AudioProcessorEditor* BaseProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
int BaseProcessor::clampProgram (int program) const noexcept
{
    return program >= numPresets ? numPresets - 1 : std::max (program, 0);
}

void BaseProcessor::setCurrentProgram (int program)
{
    if (ignoreNextProgramChange.exchange (false, std::memory_order_relaxed))
        return;

    currentProgram = clampProgram (program);
    const auto& preset = presets[(size_t) currentProgram];

    for (int i = 0; i < preset.numValues; ++i)
    {
        if (auto* parameter = valueTreeState.getParameter (parameterIds[(size_t) i]))
        {
            const auto value = preset.values[(size_t) i];
            parameter->setValue (value);
            parameter->sendValueChangedMessageToListeners (value);
        }
    }
}

const juce::String BaseProcessor::getProgramName (int program)
{
    return presets[(size_t) clampProgram (program)].name;
}

void BaseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void BaseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (valueTreeState.state.getType().toString()))
        return;

    valueTreeState.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
bool BaseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return ! input.isDisabled() && ! output.isDisabled() && input.size() <= 2 && output.size() <= 2
           && input == output;
}
} // namespace QLT
