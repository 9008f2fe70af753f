// The plug-in's state on any bytes, as the processor receives it: the block a VST3 host hands over,
// and the text an LV2 host stores, which JUCE's LV2 wrapper decodes before handing it over. Whatever
// a block does, the parameters stay valid choices, and the state saved after it restores to itself.

#include "test_helpers.h"

#include <cstdint>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

juce::MemoryBlock saved (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restoreAndCheck (const void* data, int size)
{
    auto processor = test::makeProcessor();
    processor->setStateInformation (data, size);

    for (const auto* id : { "Pow", "LowCut", "HiCut", "Z" })
    {
        auto& choice = dynamic_cast<juce::AudioParameterChoice&> (test::parameter (*processor, id));
        require (choice.getIndex() >= 0 && choice.getIndex() < choice.choices.size());
        require (processor->valueTreeState.getRawParameterValue (id)->load() == (float) choice.getIndex());
    }

    const auto state = saved (*processor);
    auto fresh = test::makeProcessor();
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    require (saved (*fresh) == state);
}
} // namespace

// libFuzzer's entry point, declared first as its own header would.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Once, and never shut down: the fuzzer ends the process from within its own code.
    static const auto initialised = (juce::initialiseJuce_GUI(), true);
    juce::ignoreUnused (initialised);

    restoreAndCheck (data, (int) size);

    // As JUCE's LV2 wrapper, patched (cmake/juce-patches), turns the stored text into a block.
    const juce::String text (reinterpret_cast<const char*> (data), size);
    const auto dot = text.indexOfChar ('.');
    const auto sizeText = text.substring (0, dot);

    if (dot <= 0 || dot > 9 || ! sizeText.containsOnly ("0123456789")
        || sizeText.getIntValue() > (text.length() - dot - 1) * 6 / 8 + 1)
        return 0;

    juce::MemoryBlock decoded;
    decoded.fromBase64Encoding (text);
    restoreAndCheck (decoded.getData(), (int) decoded.getSize());

    return 0;
}
