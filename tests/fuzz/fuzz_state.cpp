// The plug-in's state on any bytes, wherever a host hands it over: to the processor as JUCE's wrappers
// pass it on; to the built VST3 as the block a VST3 host restores, which its wrapper searches for
// JUCE's own trailer first; and to the built LV2 as the text an LV2 host stores, which its wrapper
// checks and decodes first (both wrappers patched, cmake/juce-patches). Whatever a state does, the
// parameters stay valid, and the state saved after it restores to itself.

#include "lv2_uris.h"
#include "test_helpers.h"
#include "vst3_host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

//==============================================================================
juce::MemoryBlock saved (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restoreInProcessor (const void* data, int size)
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

//==============================================================================
/** The built VST3: its component and controller, as a host holds them. */
struct Vst3
{
    std::vector<char> state() const
    {
        Steinberg::MemoryStream stream;
        plugin.component->getState (&stream);
        return { stream.getData(), stream.getData() + stream.getSize() };
    }

    /** As a host restores a session: the component's state, then the same block to the controller. */
    void restore (std::vector<char> block)
    {
        Steinberg::MemoryStream forComponent (block.data(), (Steinberg::TSize) block.size());
        plugin.component->setState (&forComponent);
        Steinberg::MemoryStream forController (block.data(), (Steinberg::TSize) block.size());
        plugin.controller->setComponentState (&forController);
    }

    test::vst3::Plugin plugin { MQF9D_VST3_BUNDLE };
};

void restoreInVst3 (Vst3& fuzzed, Vst3& fresh, const uint8_t* data, size_t size)
{
    require (fuzzed.plugin.loaded() && fresh.plugin.loaded());

    fuzzed.restore ({ data, data + size });

    for (Steinberg::int32 i = 0; i < fuzzed.plugin.controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info;
        fuzzed.plugin.controller->getParameterInfo (i, info);
        const auto value = fuzzed.plugin.controller->getParamNormalized (info.id);
        require (value >= 0.0 && value <= 1.0);
    }

    const auto state = fuzzed.state();
    fresh.restore (state);
    require (fresh.state() == state);
}

//==============================================================================
/** The built LV2, instantiated as a host does, with the features JUCE's wrapper asks for. */
class Lv2
{
public:
    Lv2()
    {
        const auto bundle = std::string (MQF9D_LV2_BUNDLE) + "/";
        library = dlopen ((bundle + "libMQF-9D.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        require (library != nullptr);
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        require (entry != nullptr);
        descriptor = entry (0);
        require (descriptor != nullptr);

        handle = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features.data());
        require (handle != nullptr);
        interface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        require (interface != nullptr);
    }

    ~Lv2() { descriptor->cleanup (handle); }

    /** As a host restores a stored state: `text` under the wrapper's key, as an atom:String. */
    void restore (const std::string& text)
    {
        stored = text;
        interface->restore (handle, retrieve, this, 0, features.data());
    }

    std::string save()
    {
        stored.clear();
        interface->save (handle, store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        return stored;
    }

private:
    static const void* retrieve (LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& lv2 = *static_cast<Lv2*> (self);
        if (key != lv2.map (lv2.stateKey.c_str()))
            return nullptr;

        *size = lv2.stored.size();
        *type = lv2.map (LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return lv2.stored.data();
    }

    static LV2_State_Status store (LV2_State_Handle self, uint32_t key, const void* value, size_t size, uint32_t,
                                   uint32_t)
    {
        auto& lv2 = *static_cast<Lv2*> (self);
        if (key == lv2.map (lv2.stateKey.c_str()))
            lv2.stored.assign (static_cast<const char*> (value), size);

        return LV2_STATE_SUCCESS;
    }

    LV2_URID map (const char* uri) { return uris (uri); }

    test::lv2::Uris uris;
    const int32_t maxBlock = 512;
    const float rate = 48000.0f;
    std::array<LV2_Options_Option, 4> options { { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength),
                                                    sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                                                  { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength),
                                                    sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                                                  { LV2_OPTIONS_INSTANCE, 0,
                                                    map ("http://lv2plug.in/ns/lv2core#sampleRate"), sizeof (float),
                                                    map (LV2_ATOM__Float), &rate },
                                                  { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } } };
    LV2_Feature mapping { LV2_URID__map, &uris.mapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::array<const LV2_Feature*, 4> features { &mapping, &optionsFeature, &bounded, nullptr };
    const std::string stateKey = std::string (MQF9D_LV2_URI) + ":StateString";
    std::string stored;

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* interface = nullptr;
};

void restoreInLv2 (Lv2& fuzzed, Lv2& fresh, const uint8_t* data, size_t size)
{
    fuzzed.restore ({ reinterpret_cast<const char*> (data), size });

    const auto state = fuzzed.save();
    require (! state.empty());
    fresh.restore (state);
    require (fresh.save() == state);
}

/** Each plug-in twice: one for the input, one to restore what it saved. */
struct Hosts
{
    Vst3 vst3, freshVst3;
    Lv2 lv2, freshLv2;
};

/** libFuzzer's timeout is a SIGALRM that only the fuzzing thread acts on: the threads JUCE starts
    here (the timers, each plug-in's message thread) start with it blocked, so that it reaches this one. */
Hosts& hosts()
{
    static auto* const result = []
    {
        sigset_t alarm;
        sigemptyset (&alarm);
        sigaddset (&alarm, SIGALRM);
        pthread_sigmask (SIG_BLOCK, &alarm, nullptr);

        juce::initialiseJuce_GUI();
        test::makeProcessor();
        auto* created = new Hosts();

        pthread_sigmask (SIG_UNBLOCK, &alarm, nullptr);
        return created;
    }();

    return *result;
}
} // namespace

// libFuzzer's entry point, declared first as its own header would.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Made once, and never shut down: the fuzzer ends the process from within its own code.
    auto& all = hosts();

    restoreInProcessor (data, (int) size);
    restoreInVst3 (all.vst3, all.freshVst3, data, size);
    restoreInLv2 (all.lv2, all.freshLv2, data, size);
    return 0;
}
