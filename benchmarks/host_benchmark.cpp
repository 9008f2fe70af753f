// What a host pays: the built plug-in loaded through JUCE's hosting, stereo at 48 kHz, in blocks of the
// sizes hosts use, beside the fastest peer's equaliser set to the same job: LSP's Para Equalizer x16
// stereo (Debian's lsp-plugins-lv2) with a 24 dB/oct high-pass at 250 Hz and a 24 dB/oct low-pass at
// 6 kHz, against MQF-9D at LowCut "250 CPS" and HiCut "6 KCS". Real-time factors by the thread's CPU clock.
//
// Usage: mqf9d-host-benchmark [Google Benchmark options], e.g.
//        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// MQF9D_VST3=<bundle> measures another build's VST3 (an earlier one, say) instead of this one's.

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int largestBlock = 512;
const juce::String peerUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& formatName, const juce::String& identifier)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    for (auto* format : formats.getFormats())
    {
        if (format->getName() != formatName)
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);

        if (found.isEmpty())
            return {};

        juce::String error;
        return format->createInstanceFromDescription (*found[0], rate, largestBlock, error);
    }

    return {};
}

bool set (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    for (auto* parameter : plugin.getParameters())
    {
        if (parameter->getName (64) == name)
        {
            parameter->setValueNotifyingHost (parameter->getValueForText (text));
            return true;
        }
    }

    std::cerr << plugin.getName() << " has no parameter " << name << "\n";
    return false;
}

struct Plugins
{
    std::unique_ptr<juce::AudioPluginInstance> product, peer;
};

Plugins& plugins()
{
    static Plugins instances;
    return instances;
}

void run (benchmark::State& state, juce::AudioPluginInstance* plugin)
{
    if (plugin == nullptr)
    {
        state.SkipWithError ("not installed");
        return;
    }

    const auto size = (int) state.range (0);
    plugin->setPlayConfigDetails (2, 2, rate, size);
    plugin->prepareToPlay (rate, size);

    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    juce::AudioBuffer<float> input (2, size), buffer (2, size);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < size; ++n)
            input.setSample (c, n, noise (random));

    juce::MidiBuffer midi;
    int64_t blocks = 0;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        ++blocks;
    }

    plugin->releaseResources();
    state.counters["realtime"] = benchmark::Counter ((double) (blocks * size) / rate, benchmark::Counter::kIsRate);
}

void product (benchmark::State& state)
{
    run (state, plugins().product.get());
}

void peer (benchmark::State& state)
{
    run (state, plugins().peer.get());
}
} // namespace

BENCHMARK (product)->ArgName ("block")->Arg (16)->Arg (512);
BENCHMARK (peer)->ArgName ("block")->Arg (16)->Arg (512);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto& [product, peer] = plugins();

    product = load ("VST3", juce::SystemStats::getEnvironmentVariable ("MQF9D_VST3", MQF9D_VST3_BUNDLE));
    if (product != nullptr)
    {
        set (*product, "LowCut", "250 CPS");
        set (*product, "HiCut", "6 KCS");
    }

    peer = load ("LV2", peerUri);
    if (peer != nullptr)
    {
        // Filter 0 a 24 dB/oct (x2 of a second-order Butterworth) high-pass, filter 1 the same low-pass.
        for (const auto& [name, text] : { std::pair { "Filter type 0", "Hi-pass" },
                                          { "Filter mode 0", "BWC (BT)" },
                                          { "Filter slope 0", "x2" },
                                          { "Frequency 0", "250" },
                                          { "Filter type 1", "Lo-pass" },
                                          { "Filter mode 1", "BWC (BT)" },
                                          { "Filter slope 1", "x2" },
                                          { "Frequency 1", "6000" } })
            set (*peer, name, text);
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    product.reset();
    peer.reset();
}
