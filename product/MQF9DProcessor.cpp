/*
 * Builds the plug-in's processor and fills it from the MQF9DParameters tables, so parameters and
 * presets share one set of steps. createPluginFilter sets the order: DSP object, parameters,
 * value-tree state, then presets.
 */
#include "MQF9DProcessor.h"

#include "MQF9DDsp.h"
#include "MQF9DEditor.h"
#include "MQF9DParameters.h"

namespace QLT
{
MQF9DProcessor::~MQF9DProcessor()
{
    // The DSP object goes before the parameters and the value-tree state it was built against.
    dsp.reset();
}

void MQF9DProcessor::createParameters()
{
    // The loop counter is also the parameter's index, so the table's order has to match the
    // enum's.
    for (int i = 0; i < MQF9DParameters::count; ++i)
    {
        const auto& parameter = MQF9DParameters::parameters[(size_t) i];
        createChoicesParameter (i, parameter.id, juce::StringArray (parameter.choices, parameter.numChoices),
                                MQF9DParameters::defaults[(size_t) i]);
    }
}

void MQF9DProcessor::createPresets()
{
    for (const auto& program : MQF9DParameters::programs)
    {
        // numPresets is both the next free slot and the running count, so a second call would
        // append.
        auto& preset = presets[(size_t) numPresets];
        preset.index = numPresets++;
        preset.name = program.name;
        preset.numValues = MQF9DParameters::count;

        // Presets hold normalised values: "Warmth" has high cut step 8 of 0 to 10, stored as 0.8.
        for (int i = 0; i < MQF9DParameters::count; ++i)
            preset.values[(size_t) i] = MQF9DParameters::normalised (i, program.steps[(size_t) i]);
    }
}

juce::AudioProcessorEditor* MQF9DProcessor::createEditor()
{
    return new MQF9DEditor (*this);
}
} // namespace QLT

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<QLT::MQF9DProcessor>();
    auto dsp = std::make_unique<QLT::MQF9DDsp> (processor.get());
    const auto& steps = QLT::MQF9DParameters::defaults;
    // Power is not among the steps passed here.
    dsp->setSteps (steps[QLT::MQF9DParameters::lowCut], steps[QLT::MQF9DParameters::highCut],
                   steps[QLT::MQF9DParameters::load]);
    processor->dsp = std::move (dsp);
    processor->createParameters();
    processor->valueTreeState.state = juce::ValueTree ("OK");
    processor->createPresets();
    // Ownership passes to the caller; until here an exception would free the processor.
    return processor.release();
}
