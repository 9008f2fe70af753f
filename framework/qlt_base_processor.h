#pragma once

#include "qlt_dsp.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace QLT
{
/** A factory program: normalised values for the first `numValues` parameters. */
struct Preset
{
    static constexpr int maxValues = 64;

    int index = 0;
    juce::String name;
    std::array<float, maxValues> values {};
    int numValues = 0;
};

/** The processor the host talks to. Products declare their parameters, programs, DSP object and
    editor; parameter delivery, programs, state, bus policy and the audio callbacks live here.
*/
class BaseProcessor : public juce::AudioProcessor,
                      private juce::Timer
{
public:
    static constexpr int maxParameters = 64;
    static constexpr int maxPresets = 32;

    BaseProcessor();
    ~BaseProcessor() override;

    virtual void createParameters() = 0;
    virtual void parameterChanged (int index, float value);
    virtual void createPresets();
    virtual void setParameterValue (int index, float normalisedValue);

    void createChoicesParameter (int index, const juce::String& name, const juce::StringArray& choices,
                                 int defaultIndex);
    void updateParameters();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return numPresets; }
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int program) override;
    const juce::String getProgramName (int program) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Flags cross threads on their own; nothing else is published through them.
    std::atomic<bool> ignoreNextProgramChange { true };
    std::atomic<bool> forceParameterUpdate { false };
    // A state was restored since the last processed block: no program applies meanwhile.
    std::atomic<bool> stateRestored { false };
    std::array<std::atomic<float>*, maxParameters> rawParameterValues {};
    std::array<float, maxParameters> lastParameterValues {};
    int numParameters = 0;
    std::array<Preset, maxPresets> presets;
    int numPresets = 0;
    std::atomic<int> currentProgram { 0 };
    /** How many program changes have applied, however they were chosen: the editor follows them. */
    std::atomic<int> numProgramsApplied { 0 };
    std::unique_ptr<BaseDsp> dsp;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::array<juce::String, maxParameters> parameterIds;
    std::atomic<double> lastSampleRate { 0.0 };
    std::atomic<int> lastBlockSize { 0 };
    std::atomic<int> lastNumInputChannels { 0 };
    std::atomic<int> lastNumOutputChannels { 0 };

private:
    int clampProgram (int program) const noexcept;
    void beginBlock (int numBufferChannels);
    void timerCallback() override;

    // Set by an LV2 instance's first preparation: the message thread then announces its values.
    std::atomic<bool> valuesToAnnounce { false };

    template <typename Sample>
    void process (juce::AudioBuffer<Sample>& buffer);
    template <typename Sample>
    void processBypassed (juce::AudioBuffer<Sample>& buffer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseProcessor)
};
} // namespace QLT
