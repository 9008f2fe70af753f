#include "MQF9DProcessor.h"

#include "MQF9DDsp.h"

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
