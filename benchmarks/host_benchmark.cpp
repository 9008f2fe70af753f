// What a host pays: the built plug-in loaded through JUCE's hosting, stereo at 48 kHz, in blocks of the
// sizes hosts use, beside the fastest peer's equaliser set to the same job: LSP's Para Equalizer x16
// stereo (Debian's lsp-plugins-lv2) with a 24 dB/oct high-pass at 250 Hz and a 24 dB/oct low-pass at
// 6 kHz, against MQF-9D at LowCut "250 CPS" and HiCut "6 KCS". Real-time factors by the thread's CPU clock.
// Both plug-ins' responses are measured first, so that the figures are known to be of that job.
//
// Usage: mqf9d-host-benchmark [Google Benchmark options], e.g.
//        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// MQF9D_VST3=<bundle> measures another build's VST3 (an earlier one, say) instead of this one's.

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <optional>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int largestBlock = 512;
const juce::String peerUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";

using Settings = std::vector<std::pair<juce::String, juce::String>>;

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

/** The normalised value whose text is `text`: a step by its name, a continuous value by bisection on the
    number its text shows (JUCE's LV2 hosting parses no text). */
std::optional<float> valueFor (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto steps = parameter.getNumSteps();

    if (parameter.isDiscrete() || steps < 1000)
    {
        for (int i = 0; i < steps; ++i)
        {
            const auto value = (float) i / (float) std::max (steps - 1, 1);
            if (parameter.getText (value, 64).trim() == text)
                return value;
        }

        return {};
    }

    const auto wanted = text.getDoubleValue();
    auto low = 0.0f, high = 1.0f;

    for (int i = 0; i < 40; ++i)
    {
        const auto middle = 0.5f * (low + high);
        (parameter.getText (middle, 64).getDoubleValue() < wanted ? low : high) = middle;
    }

    return 0.5f * (low + high);
}

bool apply (juce::AudioPluginInstance& plugin, const Settings& settings)
{
    for (const auto& [name, text] : settings)
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == name)
                parameter = p;

        const auto value = parameter != nullptr ? valueFor (*parameter, text) : std::nullopt;

        if (! value)
        {
            std::cerr << plugin.getName() << ": no parameter " << name << " takes \"" << text << "\"\n";
            return false;
        }

        parameter->setValueNotifyingHost (*value);
    }

    return true;
}

/** A plug-in and its settings. JUCE's LV2 hosting makes a new instance at each preparation and loses the
    values set before it, so they are set again after it. */
struct Subject
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Settings settings;

    bool prepare (int blockSize) const
    {
        plugin->setPlayConfigDetails (2, 2, rate, blockSize);
        plugin->prepareToPlay (rate, blockSize);
        return apply (*plugin, settings);
    }
};

struct Subjects
{
    Subject product, peer;
};

Subjects& subjects()
{
    static Subjects instances;
    return instances;
}

void run (benchmark::State& state, const Subject& subject)
{
    const auto size = (int) state.range (0);

    if (subject.plugin == nullptr || ! subject.prepare (size))
    {
        state.SkipWithError ("not installed or not set up");
        return;
    }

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
        subject.plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        ++blocks;
    }

    subject.plugin->releaseResources();
    state.counters["realtime"] = benchmark::Counter ((double) (blocks * size) / rate, benchmark::Counter::kIsRate);
}

void product (benchmark::State& state)
{
    run (state, subjects().product);
}

void peer (benchmark::State& state)
{
    run (state, subjects().peer);
}

/** The gain of a sine through a plug-in, in dB, over its second second. */
double gainDb (const Subject& subject, double frequency)
{
    subject.prepare (largestBlock);
    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;
    double in = 0.0, out = 0.0;
    int64_t n = 0;

    for (int block = 0; block < (int) (2.0 * rate) / largestBlock; ++block)
    {
        for (int i = 0; i < largestBlock; ++i)
        {
            const auto x = 0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (n + i) / rate);
            buffer.setSample (0, i, (float) x);
            buffer.setSample (1, i, (float) x);
            in += n >= (int64_t) rate ? x * x : 0.0;
        }

        subject.plugin->processBlock (buffer, midi);

        for (int i = 0; i < largestBlock && n >= (int64_t) rate; ++i)
            out += std::pow ((double) buffer.getSample (0, i), 2.0);

        n += largestBlock;
    }

    subject.plugin->releaseResources();
    return 10.0 * std::log10 (out / in);
}

/** Both responses beside a fourth-order Butterworth high-pass at 250 Hz and low-pass at 6 kHz (analogue,
    -3 dB at each corner). True if the peer's slopes and pass band are those: its bilinear design warps
    towards half the rate, so above the pass band its attenuation is checked as a floor. */
bool peerDoesTheJob (const Subjects& s)
{
    auto matches = s.peer.plugin != nullptr;
    std::cerr << "Hz         job    MQF-9D      peer (dB)\n";

    for (const auto frequency : { 62.5, 125.0, 250.0, 1000.0, 6000.0, 12000.0 })
    {
        const auto job =
            -10.0 * std::log10 ((1.0 + std::pow (250.0 / frequency, 8.0)) * (1.0 + std::pow (frequency / 6000.0, 8.0)));
        const auto product = s.product.plugin != nullptr ? gainDb (s.product, frequency) : 0.0;
        const auto peer = s.peer.plugin != nullptr ? gainDb (s.peer, frequency) : 0.0;
        std::cerr << juce::String (frequency, 1).paddedRight (' ', 8) << juce::String (job, 1).paddedLeft (' ', 7)
                  << juce::String (product, 1).paddedLeft (' ', 10) << juce::String (peer, 1).paddedLeft (' ', 10)
                  << "\n";

        if (frequency <= 1000.0)
            matches = matches && std::abs (peer - job) < 1.0;
        else
            matches = matches && peer < job + 1.0;
    }

    return matches;
}
} // namespace

BENCHMARK (product)->ArgName ("block")->Arg (16)->Arg (512);
BENCHMARK (peer)->ArgName ("block")->Arg (16)->Arg (512);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto& s = subjects();

    s.product = { load ("VST3", juce::SystemStats::getEnvironmentVariable ("MQF9D_VST3", MQF9D_VST3_BUNDLE)),
                  { { "LowCut", "250 CPS" }, { "HiCut", "6 KCS" } } };

    // Filter 0 a 24 dB/oct (x2 of a second-order Butterworth) high-pass, filter 1 the same low-pass.
    s.peer = { load ("LV2", peerUri),
               { { "Filter type 0", "Hi-pass" },
                 { "Filter mode 0", "BWC (BT)" },
                 { "Filter slope 0", "x2" },
                 { "Frequency 0", "250" },
                 { "Filter type 1", "Lo-pass" },
                 { "Filter mode 1", "BWC (BT)" },
                 { "Filter slope 1", "x2" },
                 { "Frequency 1", "6000" } } };

    if (! peerDoesTheJob (s))
        std::cerr << "The peer is missing or does not filter as set up: its figures are not of the same job.\n";

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s = {};
}
