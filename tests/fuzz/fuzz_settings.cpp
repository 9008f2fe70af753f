// The per-user settings file on any bytes, read as an editor reads it when it opens: what it holds is
// nothing or an object, whose words an editor looks up.

#include "qlt_gui.h"

#include <cstdint>
#include <cstdlib>

// libFuzzer's entry point, declared first as its own header would.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Once, and never shut down: the fuzzer ends the process from within its own code.
    static const auto initialised = (juce::initialiseJuce_GUI(), true);
    juce::ignoreUnused (initialised);
    static const juce::TemporaryFile file (".json");

    file.getFile().replaceWithData (data, size);
    const auto settings = QLT::Menu::readSettingsFile (file.getFile());

    if (! (settings.isVoid() || settings.isObject()))
        __builtin_trap();

    for (const auto* key : { "knob_mode", "knob_sensitivity", "gui_size" })
        settings.getProperty (key, {}).toString();

    return 0;
}
