// Cost of the signal path, reported as a real-time factor (seconds of audio per second of CPU).

#include "MQF9DDsp.h"
#include "MQF9DProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
constexpr int blockSize = 512;

/** The signal path alone on noise, its output kept apart from its input. */
template <typename Sample>
void run (benchmark::State& state, double rate, int numChannels, int size, bool crossfading,
          const QLT::MQF9DKernels::Kernel& kernel)
{
    QLT::MQF9DDsp dsp (nullptr);
    dsp.useKernel (kernel);
    dsp.prepareToPlay (rate, size, numChannels, numChannels);
    state.SetLabel (kernel.name);

    std::mt19937 random (1);
    std::uniform_real_distribution<Sample> noise (-0.5, 0.5);
    std::vector<std::vector<Sample>> inputs ((size_t) numChannels, std::vector<Sample> ((size_t) size));
    auto outputs = inputs;
    std::vector<const Sample*> in;
    std::vector<Sample*> out;

    for (size_t c = 0; c < inputs.size(); ++c)
    {
        for (auto& x : inputs[c])
            x = noise (random);

        in.push_back (inputs[c].data());
        out.push_back (outputs[c].data());
    }

    int64_t blocks = 0;
    // A new design every 2048 samples keeps a crossfade always running.
    const auto blocksPerDesign = std::max (1, 2048 / size);

    for (auto _ : state)
    {
        if (crossfading && blocks % blocksPerDesign == 0)
            dsp.parameterChanged (1, (float) (blocks / blocksPerDesign % 2 == 0 ? 3 : 4));

        if constexpr (std::is_same_v<Sample, float>)
            dsp.processFloat (size, in.data(), out.data());
        else
            dsp.processDouble (size, in.data(), out.data());

        benchmark::DoNotOptimize (out[0][0]);
        ++blocks;
    }

    state.counters["realtime"] = benchmark::Counter ((double) (blocks * size) / rate, benchmark::Counter::kIsRate);
}

/** The fastest kernel this processor runs, or with "fastest" 0 the plainest: the portable kernel,
    or on x86-64 the SSE2 one every such processor has. */
const QLT::MQF9DKernels::Kernel& kernelFor (bool fastest)
{
    if (fastest)
        return QLT::MQF9DKernels::fastest();

    const auto* sse2 = QLT::MQF9DKernels::find ("SSE2");
    return sse2 != nullptr ? *sse2 : QLT::MQF9DKernels::portable;
}

template <typename Sample>
void process (benchmark::State& state)
{
    run<Sample> (state, (double) state.range (0), (int) state.range (1), blockSize, state.range (2) != 0,
                 kernelFor (state.range (3) != 0));
}

void arguments (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "rate", "channels", "crossfading", "fastest" });

    for (const auto fastest : { 1, 0 })
        for (const auto crossfading : { 0, 1 })
            for (const auto channels : { 1, 2 })
                for (const auto rate : { 44100, 48000, 96000, 192000 })
                    benchmark->Args ({ rate, channels, crossfading, fastest });
}

/** Every kernel this processor runs, stereo at 48 kHz, settled. */
void kernels (benchmark::State& state)
{
    run<float> (state, 48000.0, 2, blockSize, false, QLT::MQF9DKernels::all()[(size_t) state.range (0)]);
}

void everyKernel (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName ("kernel");
    for (size_t k = 0; k < QLT::MQF9DKernels::all().size(); ++k)
        if (QLT::MQF9DKernels::all()[k].isSupported())
            benchmark->Arg ((int64_t) k);
}

/** Hosts split blocks at automation points: stereo 48 kHz in blocks of any size. */
void blocks (benchmark::State& state)
{
    run<float> (state, 48000.0, 2, (int) state.range (0), false, QLT::MQF9DKernels::fastest());
}

void design (benchmark::State& state)
{
    int step = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (QLT::MQF9DNetwork::design (step % 11, 10 - step % 11, step % 2, 192000.0));
        ++step;
    }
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
        benchmark::DoNotOptimize (dsp);
        ++step;
    }
}

/** What preparation pays for each design: its form at the host rate. */
void hostRateForm (benchmark::State& state)
{
    const auto set = QLT::MQF9DNetwork::design (3, 7, 1, 192000.0);
    const auto table = QLT::MQF9DNetwork::makeInterpolationTable (4);

    for (auto _ : state)
        benchmark::DoNotOptimize (QLT::MQF9DKernels::HostRateFilter (set, table, 4));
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
BENCHMARK (kernels)->Apply (everyKernel);
BENCHMARK (blocks)->ArgName ("block")->Arg (1)->Arg (2)->Arg (16)->Arg (31)->Arg (512);
BENCHMARK (design);
BENCHMARK (redesign);
BENCHMARK (hostRateForm);

BENCHMARK_MAIN();
