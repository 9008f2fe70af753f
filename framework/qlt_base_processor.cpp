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

// Decaying filter states would otherwise end in subnormal numbers, which are slow to compute with.
void BaseProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    ignoreNextProgramChange.store (false, std::memory_order_relaxed);
    updateParameters();
    dsp->processFloat (buffer.getNumSamples(), buffer.getArrayOfWritePointers(), buffer.getArrayOfWritePointers());
}

void BaseProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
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
    const juce::ScopedNoDenormals noDenormals;
    processBypassed (buffer);
}

void BaseProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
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

namespace
{
    // JUCE reads invalid UTF-8 inconsistently (a value can parse differently once saved again),
    // so a block whose text is not valid UTF-8 counts as corrupt.
    bool hasValidText (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return true;

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data) + 8, std::min (sizeInBytes - 8, length));
    }
} // namespace

void BaseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! hasValidText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (valueTreeState.state.getType().toString()))
        return;

    // JUCE would reset a parameter the block does not name to its default; it keeps its value
    // instead, appended in the order JUCE appends missing parameters (sorted by ID).
    auto newState = juce::ValueTree::fromXml (*xml);
    juce::StringArray ids;

    for (int i = 0; i < numParameters; ++i)
        ids.add (parameterIds[(size_t) i]);

    ids.sort (false);

    for (const auto& id : ids)
        if (! newState.getChildWithProperty ("id", id).isValid())
            newState.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", valueTreeState.getRawParameterValue (id)->load() } }), nullptr);

    valueTreeState.replaceState (newState);

    // A child without a value has set its parameter to the default; write it so the next save names it.
    for (int i = 0; i < numParameters; ++i)
    {
        auto child = valueTreeState.state.getChildWithProperty ("id", parameterIds[(size_t) i]);

        if (! child.hasProperty ("value"))
            child.setProperty ("value", rawParameterValues[(size_t) i]->load(), nullptr);
    }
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
