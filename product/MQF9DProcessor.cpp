#include "MQF9DProcessor.h"

#include "MQF9DDsp.h"
#include "MQF9DEditor.h"
#include "MQF9DLayout.h"
#include "MQF9DParameters.h"
#include "PluginBinaryData.h"

namespace QLT
{
MQF9DProcessor::~MQF9DProcessor()
{
    // The DSP object goes before the parameters and the value-tree state it was built against.
    dsp.reset();
}

void MQF9DProcessor::createParameters()
{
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
        auto& preset = presets[(size_t) numPresets];
        preset.index = numPresets++;
        preset.name = program.name;
        preset.numValues = MQF9DParameters::count;

        for (int i = 0; i < MQF9DParameters::count; ++i)
            preset.values[(size_t) i] = MQF9DParameters::normalised (i, program.steps[(size_t) i]);
    }
}

juce::AudioProcessorEditor* MQF9DProcessor::createEditor()
{
    auto editor = std::make_unique<MQF9DEditor> (*this);

    auto power = std::make_unique<Toggle>();
    power->setImage (juce::ImageCache::getFromMemory (PluginBinaryData::Switch_png, PluginBinaryData::Switch_pngSize),
                     2);
    power->setBounds (MQF9DLayout::powerSwitch);
    editor->addAndMakeVisible (*power);
    power->setComponentID (parameterIds[MQF9DParameters::pow]);
    auto& toggle = *editor->toggles.add (power.release());
    editor->buttonAttachments.add (
        new juce::AudioProcessorValueTreeState::ButtonAttachment (valueTreeState, toggle.getComponentID(), toggle));

    for (const auto& knob : MQF9DLayout::knobs)
        editor->addKnob (
            new Knob (knob.filmstrip, knob.numFrames, { knob.centre.x, knob.centre.y, knob.size, knob.size }),
            knob.parameter);

    editor->aboutButton.setBounds (MQF9DLayout::logo);
    auto& version = editor->about.versionLabel;
    version.setTopLeftPosition (editor->editorWidth - MQF9DLayout::versionLineFromTopRight.x,
                                MQF9DLayout::versionLineFromTopRight.y);

    editor->menu.loadSettings();

    return editor.release();
}
} // namespace QLT

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<QLT::MQF9DProcessor>();
    auto dsp = std::make_unique<QLT::MQF9DDsp> (processor.get());
    const auto& steps = QLT::MQF9DParameters::defaults;
    dsp->setFreq (steps[QLT::MQF9DParameters::lowCut], steps[QLT::MQF9DParameters::highCut],
                  steps[QLT::MQF9DParameters::load]);
    processor->dsp = std::move (dsp);
    processor->createParameters();
    processor->valueTreeState.state = juce::ValueTree ("OK");
    processor->createPresets();
    return processor.release();
}
