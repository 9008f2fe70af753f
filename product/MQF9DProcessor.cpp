#include "MQF9DProcessor.h"

#include "MQF9DDsp.h"
#include "MQF9DEditor.h"
#include "PluginBinaryData.h"

namespace QLT
{
namespace
{
    const juce::StringArray& onOff()
    {
        static const juce::StringArray choices { "Off", "On" };
        return choices;
    }

    const juce::StringArray& freqsLo()
    {
        static const juce::StringArray choices { "Off",     "50 CPS",  "80 CPS",  "100 CPS",  "150 CPS",  "250 CPS",
                                                 "500 CPS", "750 CPS", "1000 CPS", "1500 CPS", "2000 CPS" };
        return choices;
    }

    const juce::StringArray& freqsHi()
    {
        static const juce::StringArray choices { "1.5 KCS", "2 KCS",  "3 KCS",  "4 KCS",  "5 KCS", "6 KCS",
                                                 "8 KCS",   "10 KCS", "12 KCS", "15 KCS", "Off" };
        return choices;
    }

    const juce::StringArray& loads()
    {
        static const juce::StringArray choices { "500 Ohm", "600 Ohm" };
        return choices;
    }

    struct Program
    {
        const char* name;
        std::array<float, 4> values; // Pow, LowCut, HiCut, Z
    };

    constexpr std::array<Program, 4> factoryPrograms { {
        { "Default", { 1.0f, 0.0f, 1.0f, 0.0f } },
        { "RemoveRumble", { 1.0f, 0.1f, 1.0f, 0.0f } },
        { "Warmth", { 1.0f, 0.0f, 0.8f, 0.0f } },
        { "Telephone", { 1.0f, 0.9f, 0.0f, 0.0f } },
    } };
} // namespace

MQF9DProcessor::~MQF9DProcessor()
{
    // The DSP object goes before the parameters and the value-tree state it was built against.
    dsp.reset();
}

void MQF9DProcessor::createParameters()
{
    createChoicesParameter (0, "Pow", onOff(), 1);
    createChoicesParameter (1, "LowCut", freqsLo(), 0);
    createChoicesParameter (2, "HiCut", freqsHi(), 10);
    createChoicesParameter (3, "Z", loads(), 0);
}

void MQF9DProcessor::createPresets()
{
    for (const auto& program : factoryPrograms)
    {
        auto& preset = presets[(size_t) numPresets];
        preset.index = numPresets++;
        preset.name = program.name;
        preset.numValues = (int) program.values.size();
        std::copy (program.values.begin(), program.values.end(), preset.values.begin());
    }
}

juce::AudioProcessorEditor* MQF9DProcessor::createEditor()
{
    auto editor = std::make_unique<MQF9DEditor> (*this);

    auto power = std::make_unique<Toggle>();
    power->setImage (juce::ImageCache::getFromMemory (PluginBinaryData::Switch_png, PluginBinaryData::Switch_pngSize), 2);
    power->setBounds (214, 88, 80, 80);
    editor->addAndMakeVisible (*power);
    power->setComponentID (parameterIds[0]);
    auto& toggle = *editor->toggles.add (power.release());
    editor->buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (valueTreeState, toggle.getComponentID(), toggle));

    editor->addKnob (new Knob ("StepKnob_png", 11, { 456, 120, 120, 120 }), 1);
    editor->addKnob (new Knob ("StepKnob_png", 11, { 819, 120, 120, 120 }), 2);
    editor->addKnob (new Knob ("KnobLoad_png", 2, { 1024, 126, 100, 100 }), 3);

    // The click area over the logo on the panel; the version line at the top right.
    editor->aboutButton.setBounds (17, 63, 110, 114);
    auto& version = editor->about.versionLabel;
    version.setBounds (editor->editorWidth - 140, 15, version.getWidth(), version.getHeight());

    editor->menu.loadSettings();

    return editor.release();
}
} // namespace QLT

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<QLT::MQF9DProcessor>();
    auto dsp = std::make_unique<QLT::MQF9DDsp> (processor.get());
    dsp->setFreq (0, 10, 0);
    processor->dsp = std::move (dsp);
    processor->createParameters();
    processor->valueTreeState.state = juce::ValueTree ("OK");
    processor->createPresets();
    return processor.release();
}
