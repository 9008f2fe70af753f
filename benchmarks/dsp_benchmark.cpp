// Cost of the signal path, reported as a real-time factor (seconds of audio per second of CPU).

#include "MQF9DDsp.h"
#include "MQF9DProcessor.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int blockSize = 512;

template <typename Sample>
void process (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto numChannels = (int) state.range (1);
    const auto crossfading = state.range (2) != 0;
    const auto set = state.range (3) != 0 ? QLT::MQF9DKernels::fastest() : QLT::MQF9DKernels::InstructionSet::baseline;

    QLT::MQF9DDsp dsp (nullptr);
    dsp.useInstructionSet (set);
    dsp.prepareToPlay (rate, blockSize, numChannels, numChannels);
    state.SetLabel (QLT::MQF9DKernels::name (set));

    std::mt19937 random (1);
    std::uniform_real_distribution<Sample> noise (-0.5, 0.5);
    std::vector<std::vector<Sample>> buffers ((size_t) numChannels, std::vector<Sample> (blockSize));
    std::vector<Sample*> channels;

    for (auto& buffer : buffers)
    {
        for (auto& x : buffer)
            x = noise (random);

        channels.push_back (buffer.data());
    }

    int64_t blocks = 0;

    for (auto _ : state)
    {
        // A new design every few blocks keeps a crossfade always running.
        if (crossfading && blocks % 4 == 0)
            dsp.parameterChanged (1, (float) (blocks / 4 % 2 == 0 ? 3 : 4));

        if constexpr (std::is_same_v<Sample, float>)
            dsp.processFloat (blockSize, channels.data(), channels.data());
        else
            dsp.processDouble (blockSize, channels.data(), channels.data());

        benchmark::DoNotOptimize (channels[0][0]);
        ++blocks;
    }

    state.counters["realtime"] = benchmark::Counter ((double) (blocks * blockSize) / rate, benchmark::Counter::kIsRate);
}

void arguments (benchmark::internal::Benchmark* benchmark)
{
    // The fastest instruction set this processor has, and the baseline every x86-64 processor has.
    benchmark->ArgNames ({ "rate", "channels", "crossfading", "fastest" });

    for (const auto fastest : { 1, 0 })
        for (const auto crossfading : { 0, 1 })
            for (const auto channels : { 1, 2 })
                for (const auto rate : { 44100, 48000, 96000, 192000 })
                    benchmark->Args ({ rate, channels, crossfading, fastest });
}

void design (benchmark::State& state)
{
    int step = 0;

    for (auto _ : state)
        benchmark::DoNotOptimize (QLT::MQF9DDsp::design (step++ % 11, 10 - step % 11, step % 2, 192000.0));
}
/** What a change of "LowCut", "HiCut" or "Z" costs on the audio thread. */
void redesign (benchmark::State& state)
{
    QLT::MQF9DDsp dsp (nullptr);
    dsp.prepareToPlay (48000.0, blockSize, 2, 2);
    int step = 0;

    for (auto _ : state)
    {
        dsp.parameterChanged (1 + step % 3, (float) (step % 2));
        benchmark::DoNotOptimize (dsp.getTargetSet());
        ++step;
    }
}

/** What the block filters pay on the audio thread when a crossfade adopts a design: its map. */
void adoption (benchmark::State& state)
{
    const auto set = QLT::MQF9DDsp::design (3, 7, 1, 192000.0);

    for (auto _ : state)
        benchmark::DoNotOptimize (QLT::MQF9DDsp::makeStepMap (set, 4));
}

/** Stereo 48 kHz float blocks through the whole processor: full-scale noise, or the silence that
    follows two seconds of it after two minutes (where decaying states would turn subnormal). */
void loudOrSilent (benchmark::State& state)
{
    const auto silent = state.range (0) != 0;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 random (1);
    std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);

    const auto fill = [&] (bool loud)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                buffer.setSample (c, n, loud ? fullScale (random) : 0.0f);
    };

    for (int block = 0; block < 122 * 48000 / blockSize; ++block)
    {
        fill (block < 2 * 48000 / blockSize);
        processor->processBlock (buffer, midi);
    }

    int64_t blocks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        fill (! silent);
        state.ResumeTiming();
        processor->processBlock (buffer, midi);
        ++blocks;
    }

    state.counters["realtime"] =
        benchmark::Counter ((double) (blocks * blockSize) / 48000.0, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (loudOrSilent)->ArgName ("silent")->Arg (0)->Arg (1);
BENCHMARK_TEMPLATE (process, float)->Apply (arguments);
BENCHMARK_TEMPLATE (process, double)->Apply (arguments);
BENCHMARK (design);
BENCHMARK (redesign);
BENCHMARK (adoption);

BENCHMARK_MAIN();
