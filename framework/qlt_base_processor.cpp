#include "qlt_base_processor.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace QLT
{
BaseProcessor::BaseProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr)
{
    startTimerHz (30);
}

BaseProcessor::~BaseProcessor()
{
    stopTimer();
}

void BaseProcessor::parameterChanged (int, float) {}

void BaseProcessor::createPresets() {}

//==============================================================================
void BaseProcessor::createChoicesParameter (int index, const juce::String& name, const juce::StringArray& choices,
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
    // Choice parameters move their plain value in whole steps; less is rounding in a host.
    static constexpr float smallestChange = 0.0001f;

    const auto force = forceParameterUpdate.load (std::memory_order_relaxed);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto value = rawParameterValues[(size_t) i]->load();
        auto& last = lastParameterValues[(size_t) i];

        if (force || std::abs (last - value) >= smallestChange)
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

    // Exact comparisons, as the DSP object makes them: any difference resets it to its defaults.
    if (previousRate == 0.0)
        ignoreNextProgramChange.store (true, std::memory_order_relaxed);
    else if (previousRate != sampleRate || previousBlockSize != samplesPerBlock || previousInputs != numInputs
             || previousOutputs != numOutputs)
        forceParameterUpdate.store (true, std::memory_order_relaxed);

    // An LV2 host learns parameter values only from messages the plug-in sends (JUCE's wrapper
    // answers no request for them): the first preparation announces them all.
    if (previousRate == 0.0 && wrapperType == wrapperType_LV2)
        valuesToAnnounce.store (true, std::memory_order_release);

    dsp->prepareToPlay (sampleRate, samplesPerBlock, numInputs, numOutputs);
    setLatencySamples (dsp->latency);
}

void BaseProcessor::releaseResources() {}

// Decaying filter states would otherwise end in subnormal numbers, which are slow to compute with.
template <typename Sample>
void BaseProcessor::process (juce::AudioBuffer<Sample>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;
    ignoreNextProgramChange.store (false, std::memory_order_relaxed);
    stateRestored.store (false, std::memory_order_relaxed);
    beginBlock (buffer.getNumChannels());
    auto* const* channels = buffer.getArrayOfWritePointers();

    if constexpr (std::is_same_v<Sample, float>)
        dsp->processFloat (buffer.getNumSamples(), channels, channels);
    else
        dsp->processDouble (buffer.getNumSamples(), channels, channels);
}

void BaseProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer);
}

void BaseProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    process (buffer);
}

void BaseProcessor::beginBlock (int numBufferChannels)
{
    updateParameters();
    dsp->numBufferChannels = numBufferChannels;
}

template <typename Sample>
void BaseProcessor::processBypassed (juce::AudioBuffer<Sample>& buffer)
{
    if (getLatencySamples() != 0)
    {
        // Parameters still reach the DSP object, so leaving the bypass fades into the current settings.
        beginBlock (buffer.getNumChannels());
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
    const auto chosen = clampProgram (program);

    // Hosts reopening a session select the program they remember, which the state does not name:
    // before the restore, after it, or both, from any thread. The restored state wins: no program
    // applies until it has been processed. Right after loading, a host selecting the current
    // program again means no change either. Otherwise a program is the user's choice and applies.
    if (stateRestored.load (std::memory_order_relaxed))
        return;

    if (ignoreNextProgramChange.exchange (false, std::memory_order_relaxed) && chosen == currentProgram.load())
        return;

    currentProgram = chosen;
    ++numProgramsApplied;
    const auto& preset = presets[(size_t) chosen];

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

void BaseProcessor::timerCallback()
{
    if (! valuesToAnnounce.exchange (false, std::memory_order_acquire))
        return;

    for (int i = 0; i < numParameters; ++i)
        if (auto* parameter = valueTreeState.getParameter (parameterIds[(size_t) i]))
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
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
    // A real state nests two levels; JUCE's recursive parser overflows the stack some ten thousand
    // levels down.
    constexpr int maxStateDepth = 64;

    // A real state takes a few hundred bytes; parsing a block of many megabytes would hold the
    // message thread for seconds.
    constexpr int maxStateBytes = 1024 * 1024;

    /** The XML text of a state block, cut to the data. */
    std::string_view stateText (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        return { static_cast<const char*> (data) + 8, (size_t) std::clamp (length, 0, sizeInBytes - 8) };
    }

    /** True if elements nest deeper than `limit`, counted as JUCE's parser counts them: any closing
        tag closes the innermost element; comments, CDATA and declarations hold none.
    */
    bool nestsDeeperThan (std::string_view xml, int limit)
    {
        const auto skipPast = [&xml] (size_t from, std::string_view terminator)
        {
            const auto end = xml.find (terminator, from);
            return end == std::string_view::npos ? xml.size() : end + terminator.size();
        };

        auto depth = 0;

        for (size_t i = xml.find ('<'); i < xml.size(); i = xml.find ('<', i))
        {
            const auto tag = xml.substr (i);

            if (tag.substr (0, 4) == "<!--")
                i = skipPast (i + 4, "-->");
            else if (tag.substr (0, 9) == "<![CDATA[")
                i = skipPast (i + 9, "]]>");
            else if (tag.substr (0, 2) == "<!" || tag.substr (0, 2) == "<?")
                i = skipPast (i + 2, ">");
            else if (tag.substr (0, 2) == "</")
            {
                depth = std::max (depth - 1, 0);
                i = skipPast (i + 2, ">");
            }
            else
            {
                auto end = i + 1;

                for (char quote = 0; end < xml.size() && (quote != 0 || xml[end] != '>'); ++end)
                    if (quote != 0 ? xml[end] == quote : (xml[end] == '"' || xml[end] == '\''))
                        quote = quote != 0 ? 0 : xml[end];

                if (xml[end - 1] != '/' && ++depth > limit)
                    return true;

                i = end;
            }
        }

        return false;
    }

    /** True for UTF-8 as the standard defines it. JUCE takes overlong forms too, and reads one as a
        character it then saves as another sequence. */
    bool isStrictUtf8 (std::string_view text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const auto c = (unsigned char) text[i];
            const size_t length = c < 0x80                 ? 1
                                  : c >= 0xc2 && c <= 0xdf ? 2
                                  : c >= 0xe0 && c <= 0xef ? 3
                                  : c >= 0xf0 && c <= 0xf4 ? 4
                                                           : 0;

            if (length == 0 || i + length > text.size())
                return false;

            for (size_t k = 1; k < length; ++k)
                if (((unsigned char) text[i + k] & 0xc0) != 0x80)
                    return false;

            // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
            const auto next = length > 1 ? (unsigned char) text[i + 1] : 0;
            if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next >= 0xa0) || (c == 0xf0 && next < 0x90)
                || (c == 0xf4 && next >= 0x90))
                return false;

            i += length;
        }

        return true;
    }

    /** True if a processing instruction follows the start of the root element: JUCE's parser never
        returns from text followed by one. A saved state has only its declaration before the root. */
    bool hasInstructionInsideTheRoot (std::string_view xml)
    {
        for (auto i = xml.find ('<'); i < xml.size(); i = xml.find ('<', i + 1))
            if (xml.substr (i, 2) != "<?" && xml.substr (i, 2) != "<!")
                return xml.find ("<?", i) != std::string_view::npos;

        return false;
    }

    /** True if an element names an attribute twice: JUCE would apply one of the values and save the other. */
    bool repeatsAnAttribute (const juce::XmlElement& element)
    {
        std::set<juce::String> names;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (! names.insert (element.getAttributeName (i)).second)
                return true;

        for (const auto* child : element.getChildIterator())
            if (repeatsAnAttribute (*child))
                return true;

        return false;
    }
} // namespace

void BaseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes > maxStateBytes)
        return;

    const auto text = stateText (data, sizeInBytes);

    // JUCE reads invalid UTF-8 inconsistently (a value can parse differently once saved again),
    // so a block whose text is not valid UTF-8 counts as corrupt.
    if (! isStrictUtf8 (text) || nestsDeeperThan (text, maxStateDepth) || hasInstructionInsideTheRoot (text))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (valueTreeState.state.getType().toString())
        || repeatsAnAttribute (*xml))
        return;

    // The incoming tree is completed before it replaces the live one: JUCE would reset a parameter
    // the block does not name to its default, but it keeps its value instead (appended in the order
    // JUCE appends missing parameters, sorted by ID); a child without a value gets the default it
    // selects, so the next save names every parameter; a value outside the choices becomes the one
    // its parameter takes, which JUCE would otherwise save as it came when the parameter held it.
    auto newState = juce::ValueTree::fromXml (*xml);
    juce::StringArray ids;

    for (int i = 0; i < numParameters; ++i)
        ids.add (parameterIds[(size_t) i]);

    ids.sort (false);

    for (const auto& id : ids)
    {
        auto child = newState.getChildWithProperty ("id", id);
        auto* parameter = valueTreeState.getParameter (id);

        if (! child.isValid())
            newState.appendChild (
                juce::ValueTree ("PARAM",
                                 { { "id", id }, { "value", valueTreeState.getRawParameterValue (id)->load() } }),
                nullptr);
        else if (! child.hasProperty ("value"))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        else
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->convertTo0to1 (child["value"])),
                               nullptr);
    }

    valueTreeState.replaceState (newState);
    stateRestored.store (true, std::memory_order_relaxed);
}

//==============================================================================
bool BaseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return ! input.isDisabled() && ! output.isDisabled() && input.size() <= 2 && output.size() <= 2 && input == output;
}
} // namespace QLT
