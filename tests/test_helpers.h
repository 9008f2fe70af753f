/*
 * Creates the plug-in's processor through its own entry point, feeds it silent blocks and looks up
 * its parameters. Its DSP can be replaced by one that logs calls instead of computing audio; the
 * processor owns that replacement, so the returned reference is valid only while the processor
 * keeps it.
 */
#pragma once

#include "MQF9DProcessor.h"

#include <memory>
#include <utility>
#include <vector>

namespace test
{
inline std::unique_ptr<QLT::BaseProcessor> makeProcessor()
{
    // The cast is unchecked and relies on createPluginFilter returning a BaseProcessor. The caller
    // becomes the owner.
    return std::unique_ptr<QLT::BaseProcessor> (static_cast<QLT::BaseProcessor*> (createPluginFilter()));
}

/** Stands in for the product DSP and records what the processor hands it. */
struct RecordingDsp : QLT::BaseDsp
{
    explicit RecordingDsp (QLT::BaseProcessor* owner, int latencySamples = 16, int* destructions = nullptr)
        : BaseDsp (owner),
          destroyed (destructions)
    {
        // An inherited member, so it cannot stand in the initialiser list.
        latency = latencySamples;
    }

    ~RecordingDsp() override
    {
        // The counter belongs to the test and outlives this object, which lets the test see the
        // deletion afterwards.
        if (destroyed != nullptr)
            ++*destroyed;
    }

    void prepareToPlay (double rate, int block, int ins, int outs) override
    {
        prepares.push_back ({ rate, block, ins, outs });
    }
    void releaseResources() override {}
    void parameterChanged (int index, float value) override { changes.emplace_back (index, value); }
    void processFloat (int, const float* const*, float* const*) override { ++floatBlocks; }
    void processDouble (int, const double* const*, double* const*) override { ++doubleBlocks; }
    // Both bypass variants share one counter, unlike the normal ones.
    void processBypassedFloat (int, const float* const*, float* const*) override { ++bypassedBlocks; }
    void processBypassedDouble (int, const double* const*, double* const*) override { ++bypassedBlocks; }

    struct Prepare
    {
        double rate;
        int block, inputs, outputs;
    };

    std::vector<std::pair<int, float>> changes;
    std::vector<Prepare> prepares;
    int floatBlocks = 0, doubleBlocks = 0, bypassedBlocks = 0;
    int* destroyed;
};

inline RecordingDsp& installRecordingDsp (QLT::BaseProcessor& processor, int latencySamples = 16)
{
    auto dsp = std::make_unique<RecordingDsp> (&processor, latencySamples);
    // Taken before the move, which leaves `dsp` empty.
    auto& ref = *dsp;
    processor.dsp = std::move (dsp);
    return ref;
}

template <typename Sample = float>
void processBlock (juce::AudioProcessor& processor, int numSamples = 32, int numChannels = 2)
{
    juce::AudioBuffer<Sample> buffer (numChannels, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

inline juce::RangedAudioParameter& parameter (QLT::BaseProcessor& processor, const juce::String& id)
{
    // The id must exist, since the result is dereferenced unchecked.
    return *processor.valueTreeState.getParameter (id);
}

inline juce::String valueText (QLT::BaseProcessor& processor, const juce::String& id)
{
    return parameter (processor, id).getCurrentValueAsText();
}
} // namespace test
