/*
 * Runs the filter engine on sines, impulses, noise and unusable samples and compares its output
 * with closed formulas, with a straightforward reference engine or with a second run of itself. A
 * test prepares a DSP object for a rate, hands it parameter steps, lets it process buffers in
 * place and then looks at the samples. Where the output can't show the state, a probe reads the
 * mix, the crossfade and the coefficient sets. Order matters throughout: a step takes effect from
 * the next processed block, and start-up fades must run out before a settled state is measured.
 * Random input comes from fixed seeds, so a failure repeats.
 */
#include "MQF9DDsp.h"
#include "network.h"
#include "reference_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace QLT
{
/** What the engine's course is at a moment, read where the tests need it. */
struct MQF9DDspProbe
{
    static int oversamplingFactor (const MQF9DDsp& dsp) { return dsp.factor; }
    static double mix (const MQF9DDsp& dsp) { return dsp.currentMix; }
    static double crossfadePosition (const MQF9DDsp& dsp)
    {
        // The step is clamped to the fade's length, so a finished fade reads as the last value of
        // the curve and the index stays inside it.
        return dsp.fadeCurve[(std::size_t) std::min (dsp.fadeStep, dsp.fadeLength)];
    }
    static double crossfadeIncrement (const MQF9DDsp& dsp) { return dsp.fadeIncrement; }
    // True from a parameter change until processing takes the waiting design up as the incoming
    // set. A change that arrives during a crossfade therefore leaves it true until that fade is
    // over.
    static bool isDesignPending (const MQF9DDsp& dsp) { return dsp.pending; }
    static const MQF9DNetwork::Coefficients& targetSet (const MQF9DDsp& dsp) { return dsp.target; }
    static const MQF9DNetwork::Coefficients& incomingSet (const MQF9DDsp& dsp) { return dsp.incoming->sections; }
};
} // namespace QLT

namespace
{
using QLT::MQF9DDsp;
using Probe = QLT::MQF9DDspProbe;
namespace MQF9DNetwork = QLT::MQF9DNetwork;
using Channels = std::vector<std::vector<double>>;

// Holds a DSP object that is prepared as soon as it exists, so a test can send parameters and
// audio at once.
struct Engine
{
    explicit Engine (double rate, int numChannels = 2, int blockSize = 512)
    {
        dsp.prepareToPlay (rate, blockSize, numChannels, numChannels);
    }

    /** Processes `channels` in place, in blocks of at most `blockSize`, bypassed by the host or not. */
    template <typename Sample>
    void process (std::vector<std::vector<Sample>>& channels, int blockSize = 512, bool bypassed = false)
    {
        processWith (dsp, channels, blockSize, bypassed);
    }

    // Static, so that a test which prepares its own DSP object, perhaps with an unsupported rate,
    // can use the same block loop. The sample type picks the float or the double callbacks.
    template <typename Sample>
    static void processWith (MQF9DDsp& dsp, std::vector<std::vector<Sample>>& channels, int blockSize = 512,
                             bool bypassed = false)
    {
        // The first channel gives the length for all, so there must be at least one channel and
        // none may be shorter than the first.
        const auto length = (int) channels[0].size();

        for (int start = 0; start < length; start += blockSize)
        {
            // The pointers are built anew for each block, offset by its start. They serve as
            // inputs and outputs alike, so the result replaces the signal.
            std::vector<Sample*> pointers;
            for (auto& c : channels)
                pointers.push_back (c.data() + start);

            // The last block takes what is left: 4800 samples in blocks of 512 end with one of
            // 192.
            const auto n = std::min (blockSize, length - start);
            if constexpr (std::is_same_v<Sample, float>)
                bypassed ? dsp.processBypassedFloat (n, pointers.data(), pointers.data())
                         : dsp.processFloat (n, pointers.data(), pointers.data());
            else
                bypassed ? dsp.processBypassedDouble (n, pointers.data(), pointers.data())
                         : dsp.processDouble (n, pointers.data(), pointers.data());
        }
    }

    MQF9DDsp dsp { nullptr };
};

std::vector<double> sine (double frequency, double rate, int length, double amplitude = 0.5)
{
    std::vector<double> x ((size_t) length);
    for (int n = 0; n < length; ++n)
        x[(size_t) n] = amplitude * std::sin (2.0 * M_PI * frequency * n / rate);
    return x;
}

/** Complex amplitude of `frequency` in x[start, start + length), length a whole number of periods. */
std::complex<double> phasor (const std::vector<double>& x, double frequency, double rate, int start, int length)
{
    std::complex<double> sum;
    // The angle counts from the start of the signal and not from `start`, so phasors of two
    // signals taken over the same range can be divided to give gain and phase shift.
    for (int n = start; n < start + length; ++n)
        sum += x[(size_t) n] * std::polar (1.0, -2.0 * M_PI * frequency * n / rate);
    // Over whole periods the sine's mirror image at the negative frequency sums to zero and the
    // rest to amplitude times length / 2, so this factor gives a 0.5 sine a magnitude of 0.5.
    return sum * (2.0 / length);
}

/** The interpolation prototype's gain at `frequency`, relative to DC. */
double interpolatorGainDb (int factor, double rate, double frequency)
{
    const auto table = MQF9DNetwork::makeInterpolationTable (factor);
    std::complex<double> sum, dc;

    for (int p = 0; p < factor; ++p)
        for (int j = 0; j < 33; ++j)
        {
            // Interleaving the phases puts the prototype back in order at the oversampled rate:
            // with a factor of 4, tap 2 of phase 1 is prototype tap 9.
            const auto n = factor * j + p;
            sum += table[(size_t) p][(size_t) j] * std::polar (1.0, -2.0 * M_PI * frequency * n / (rate * factor));
            dc += table[(size_t) p][(size_t) j];
        }

    // Each phase sums to about one, so the whole table sums to about the factor. Dividing by the
    // DC sum takes that out.
    return 20.0 * std::log10 (std::abs (sum) / std::abs (dc));
}
} // namespace

TEST (Engine, oversamplesToAtLeastOneHundredSeventySixKilohertz)
{
    // Rates of exactly 50000 and 100000 Hz are here because the limits are exclusive: they already
    // get the lower factor, 2 and 1.
    const std::pair<double, int> cases[] = { { 22050.0, 4 },  { 44100.0, 4 }, { 48000.0, 4 },  { 50000.0, 2 },
                                             { 88200.0, 2 },  { 96000.0, 2 }, { 100000.0, 1 }, { 176400.0, 1 },
                                             { 192000.0, 1 }, { 384000.0, 1 } };
    for (const auto& [rate, factor] : cases)
    {
        Engine engine (rate);
        EXPECT_EQ (Probe::oversamplingFactor (engine.dsp), factor) << rate;
        // The prototype has 32 F + 1 symmetric taps, so its centre is tap 16 F at F times the host
        // rate. That is 16 host samples for any factor: with F = 4, tap 64 of 129.
        EXPECT_EQ (engine.dsp.latency, 16);
    }
}

TEST (Engine, interpolatorPhasesSumToOneAndShapeOnlyTheTopOctave)
{
    for (const auto factor : { 1, 2, 4 })
    {
        const auto table = MQF9DNetwork::makeInterpolationTable (factor);
        // A constant input must come out the same on each phase. If the sums differed, the
        // oversampled signal would carry a ripple that repeats with the host's samples.
        for (int p = 0; p < factor; ++p)
        {
            double sum = 0.0;
            for (auto tap : table[(size_t) p])
                sum += tap;
            EXPECT_NEAR (sum, 1.0, 2e-4) << factor << " " << p;
        }
    }

    // With a factor of 1 there is nothing to interpolate, so the table has to be a plain delay:
    // one at the centre tap, 16, and zero elsewhere.
    const auto delay = MQF9DNetwork::makeInterpolationTable (1)[0];
    for (int j = 0; j < 33; ++j)
        EXPECT_NEAR (delay[(size_t) j], j == 16 ? 1.0 : 0.0, 1e-15) << j;

    // At 20 kHz the interpolator does attenuate, and more so the nearer that is to half the host
    // rate: 24 kHz here, 22.05 kHz in the next line. These values pin the droop down so that a new
    // prototype can't change it unnoticed.
    EXPECT_NEAR (interpolatorGainDb (4, 48000.0, 20000.0), -0.12, 0.01);
    EXPECT_NEAR (interpolatorGainDb (4, 44100.0, 20000.0), -2.2, 0.05);

    // Steps of 10 per cent cover the audible range. At 96 and 192 kHz it lies far enough below
    // half the host rate for the gain to stay flat within 0.001 dB.
    for (auto f = 20.0; f <= 22000.0; f *= 1.1)
    {
        EXPECT_NEAR (interpolatorGainDb (2, 96000.0, f), 0.0, 0.001) << f;
        EXPECT_NEAR (interpolatorGainDb (1, 192000.0, f), 0.0, 0.001) << f;
    }
}

TEST (Engine, defaultSettingPassesOneKilohertzUnchangedSixteenSamplesLate)
{
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        Engine engine (rate);
        const auto length = (int) rate;
        Channels channels { sine (1000.0, rate, length), sine (1000.0, rate, length) };
        const auto input = channels[0];
        engine.process (channels);

        // Measure over the last 100 whole periods.
        const auto period = rate / 1000.0;
        // A period isn't a whole number of samples at each rate (22.05 at 22.05 kHz), but 100
        // periods are (2205), as the phasor needs. Taking them from the end of a one-second signal
        // leaves the start-up transient out.
        const auto span = (int) std::lround (100 * period);
        const auto in = phasor (input, 1000.0, rate, length - span, span);
        const auto out = phasor (channels[0], 1000.0, rate, length - span, span);
        const auto gainDb = 20.0 * std::log10 (std::abs (out / in));
        // The analogue network at the default steps delays the sine too. Its phase at s = j 2 pi
        // 1000, divided by the angular frequency, gives that delay in seconds.
        const auto networkDelay =
            -std::arg (network::response (0, 10, 0, { 0.0, 2.0 * M_PI * 1000.0 })) / (2.0 * M_PI * 1000.0);
        const auto expectedDelay = 16.0 + networkDelay * rate;

        // A phase tells the delay only up to whole periods (22.05 samples at 22.05 kHz).
        const auto phaseDelay = -std::arg (out / in) / (2.0 * M_PI * 1000.0) * rate;
        // Takes the delay nearest to the expected one among those the phase allows. Leaving the
        // network's own delay aside, 16 samples at 22.05 kHz read as -6.05; the difference from 16
        // is one period of 22.05, the remainder is 0, and the result is 16 again.
        const auto delaySamples = expectedDelay + std::remainder (phaseDelay - expectedDelay, period);

        EXPECT_NEAR (gainDb, 0.0, 0.01) << rate;
        EXPECT_NEAR (delaySamples, expectedDelay, 0.01) << rate;
        EXPECT_EQ (channels[0], channels[1]);
    }
}

TEST (Engine, dryPathAndBypassDelayAnImpulseBySixteenSamplesExactly)
{
    Engine engine (48000.0);
    engine.dsp.parameterChanged (0, 0.0f);
    engine.dsp.prepareToPlay (48000.0, 512, 2, 2); // unchanged format: the mix snaps to its target
    ASSERT_EQ (Probe::mix (engine.dsp), 0.0);

    // Both passes use the same engine without a reset. That works because the impulses of the
    // first have left the 16-sample delay long before its 64 samples end.
    for (const auto bypassed : { false, true })
    {
        std::vector<double> left (64, 0.0), right (64, 0.0);
        left[3] = 1.0;
        // A different position, size and sign from the left channel, so swapped or mixed channels
        // would show.
        right[0] = -0.25;
        double* channels[] = { left.data(), right.data() };

        if (bypassed)
            engine.dsp.processBypassedDouble (64, channels, channels);
        else
            engine.dsp.processDouble (64, channels, channels);

        for (int n = 0; n < 64; ++n)
        {
            // Compared exactly: sample 3 must reappear at 3 + 16 = 19 with all its bits, so the
            // dry path may delay the signal but not scale it or add a filtered remainder.
            EXPECT_EQ (left[(size_t) n], n == 19 ? 1.0 : 0.0) << n;
            EXPECT_EQ (right[(size_t) n], n == 16 ? -0.25 : 0.0) << n;
        }
    }
}

TEST (Engine, powerSwitchFadesWithAFiftyMillisecondTimeConstant)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        Engine engine (rate);
        engine.dsp.parameterChanged (0, 0.0f);
        // One sample per call, so that the mix can be read at an exact time after the switch.
        Channels channels (2, std::vector<double> (1));

        for (int n = 1; n <= (int) (0.2 * rate); ++n)
        {
            engine.process (channels);
            if (n % 100 == 0)
            {
                // The mix falls from 1 as exp (-t / 50 ms): at 44.1 kHz it has reached 0.368 after
                // 2205 samples. The narrow tolerance also catches an error that builds up from
                // sample to sample.
                ASSERT_NEAR (Probe::mix (engine.dsp), std::exp (-n / rate / 0.05), 1e-9) << n;
            }
        }

        engine.dsp.parameterChanged (0, 1.0f);
        for (int n = 1; n <= (int) (0.05 * rate); ++n)
            engine.process (channels);
        // The fade back starts where the first one stopped. After 200 ms, four time constants, the
        // mix is exp (-4) = 0.018; the gap of 0.982 to full shrinks by exp (-1) in 50 ms to 0.361,
        // which leaves 0.639.
        EXPECT_NEAR (Probe::mix (engine.dsp), 1.0 - (1.0 - std::exp (-4.0)) * std::exp (-1.0), 1e-6) << rate;
    }
}

TEST (Engine, reinitialisationWithPowerOffStartsFilteredAndFadesToDry)
{
    Engine engine (48000.0);
    engine.dsp.parameterChanged (0, 0.0f);
    // A new rate starts the engine afresh with the filtered signal at full level, although power
    // is off. With an unchanged format, preparing again sets the mix straight to its target
    // instead.
    engine.dsp.prepareToPlay (96000.0, 512, 2, 2);
    EXPECT_EQ (Probe::mix (engine.dsp), 1.0);

    engine.dsp.parameterChanged (0, 0.0f); // the processor's re-send
    Channels channels (2, std::vector<double> (4800));
    engine.process (channels);
    // 4800 samples at 96 kHz are 50 ms, one time constant, so the mix has fallen from 1 to 0.368.
    EXPECT_NEAR (Probe::mix (engine.dsp), std::exp (-1.0), 1e-9);
}

TEST (Engine, crossfadesLastFiftyMillisecondsAndAdoptOnlyTheLatestWaitingDesign)
{
    // The lengths count oversampled steps, not host samples: 48000 x 4 x 0.05 = 9600. At 44.1 kHz
    // and its multiples the product is 8820 and the fade takes 8821 steps.
    const std::pair<double, int> cases[] = { { 44100.0, 8821 }, { 48000.0, 9600 },  { 88200.0, 8821 },
                                             { 96000.0, 9600 }, { 176400.0, 8821 }, { 192000.0, 9600 } };
    for (const auto& [rate, expectedLength] : cases)
    {
        Engine engine (rate);
        const auto factor = Probe::oversamplingFactor (engine.dsp);
        const auto increment = Probe::crossfadeIncrement (engine.dsp);
        Channels sample (2, std::vector<double> (1));
        const auto step = [&] { engine.process (sample); };

        // 60 ms outlast the 50 ms fade that follows preparation. While that fade still ran, the
        // first design below would have to wait and the count would start at the wrong moment.
        for (int n = 0; n < (int) (0.06 * rate); ++n)
            step();
        ASSERT_EQ (Probe::crossfadePosition (engine.dsp), 1.0);

        // Designed at the oversampled rate, as the engine does it, so the sets can be compared for
        // exact equality.
        const auto first = MQF9DNetwork::design (5, 10, 0, rate * factor);
        const auto second = MQF9DNetwork::design (7, 10, 0, rate * factor);
        const auto third = MQF9DNetwork::design (9, 10, 0, rate * factor);

        engine.dsp.parameterChanged (1, 5.0f);
        step();
        EXPECT_EQ (Probe::incomingSet (engine.dsp), first);
        // One host sample advances the fade by `factor` steps, of which the first is at position
        // 0. With a factor of 4 the position afterwards is three increments.
        EXPECT_NEAR (Probe::crossfadePosition (engine.dsp), (factor - 1) * increment, 1e-12);

        // Starts at one for the sample that took the first design up, so the count runs from the
        // beginning of its fade.
        int hostSamples = 1;
        for (; hostSamples < (int) (0.01 * rate); ++hostSamples)
            step();
        // The second design arrives at 10 ms and the third at 20 ms, both within the first fade of
        // 50 ms. The third must replace the second while it waits, so the second may never become
        // the incoming set.
        engine.dsp.parameterChanged (1, 7.0f);
        for (; hostSamples < (int) (0.02 * rate); ++hostSamples)
            step();
        engine.dsp.parameterChanged (1, 9.0f);

        // The limit of one second ends the loop if the third design is never taken up; the length
        // below is then wrong and the test fails instead of hanging.
        while (Probe::incomingSet (engine.dsp) != third && hostSamples < (int) rate)
        {
            ASSERT_NE (Probe::incomingSet (engine.dsp), second);
            step();
            ++hostSamples;
        }

        const auto sinceSwap = (int) std::lround (Probe::crossfadePosition (engine.dsp) / increment);
        // The last step run, counted from 0, less the steps since the swap is the step the new
        // fade began on. At 44.1 kHz that is step 8821, inside host sample 2206: 2206 x 4 - 1 =
        // 8823, and the position shows two steps since the swap.
        EXPECT_EQ (hostSamples * factor - 1 - sinceSwap, expectedLength) << rate;
    }
}

TEST (Engine, everyChangeIsClickFree)
{
    // Not a parameter index, so the loop below can tell the host's bypass from a parameter.
    constexpr int bypass = -1;
    const struct
    {
        const char* name;
        int index; // a parameter, or the host's bypass
        std::vector<int> values;
    } changes[] = {
        { "LowCut", QLT::MQF9DParameters::lowCut, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 7, 5, 3, 1, 0 } },
        { "HiCut", QLT::MQF9DParameters::highCut, { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 2, 4, 6, 8, 10 } },
        { "Z", QLT::MQF9DParameters::load, { 1, 0, 1, 0, 1, 0 } },
        { "Pow", QLT::MQF9DParameters::pow, { 0, 1, 0, 1, 0, 1 } },
        { "host bypass", bypass, { 1, 0, 1, 0, 1, 0 } },
    };

    const auto rate = 48000.0;
    const auto largestStep = [] (const std::vector<double>& x, size_t from)
    {
        double largest = 0.0;
        for (auto n = from + 1; n < x.size(); ++n)
            largest = std::max (largest, std::abs (x[n] - x[n - 1]));
        return largest;
    };

    for (const auto& change : changes)
    {
        Engine engine (rate);
        Channels channels { sine (200.0, rate, (int) (0.1 * rate)) };
        channels.push_back (channels[0]);
        engine.process (channels);
        // The first half is left out because it holds the start-up. What remains is the sine's own
        // steepest step, about 0.5 x 2 pi x 200 / 48000 = 0.013, against which a click stands out.
        const auto settled = largestStep (channels[0], channels[0].size() / 2);
        double changing = 0.0;
        auto phase = channels[0].size();
        auto last = channels[0].back();

        for (const auto value : change.values)
        {
            if (change.index != bypass)
                engine.dsp.parameterChanged (change.index, (float) value);

            // 30 ms are shorter than the 50 ms of a fade, so most changes arrive while the one
            // before is still under way.
            Channels block (2, std::vector<double> ((size_t) (0.03 * rate)));
            // The phase runs on from block to block. A sine that started again would put a jump of
            // its own into the input.
            for (auto& x : block[0])
                x = 0.5 * std::sin (2.0 * M_PI * 200.0 * (double) phase++ / rate);
            block[1] = block[0];

            // Bypass goes through the host's other callback and not through a parameter. A value
            // of 0 falls through to normal processing, which is how a host leaves bypass.
            if (change.index == bypass && value == 1)
            {
                double* pointers[] = { block[0].data(), block[1].data() };
                engine.dsp.processBypassedDouble ((int) block[0].size(), pointers, pointers);
            }
            else
            {
                engine.process (block);
            }

            // With the previous block's last output in front, the step across the boundary counts
            // too, and that is where a change without a fade would click.
            block[0].insert (block[0].begin(), last);
            last = block[0].back();
            changing = std::max (changing, largestStep (block[0], 0));
        }

        EXPECT_LE (changing, settled * 1.01) << change.name;
    }
}

TEST (Engine, everyKernelMatchesTheLiteralEngine)
{
    struct Case
    {
        double rate;
        int channels;
    };

    // The kernels reorder the literal engine's sums (folding the symmetric interpolator, fusing
    // multiply-adds, running eight filter steps as one map); the filters' own rounding grows that
    // to about 4e-11 of the peak, well within a thousandth of a part per million.
    constexpr auto tolerance = 1e-9;
    const auto kernels = QLT::MQF9DKernels::all();
    ASSERT_STREQ (kernels[0].name, "portable");

    for (const auto& kernel : kernels)
        for (const auto& c : { Case { 48000.0, 2 }, Case { 44100.0, 1 }, Case { 96000.0, 3 }, Case { 192000.0, 2 },
                               Case { 22050.0, 2 }, Case { 384000.0, 1 } })
        {
            if (! kernel.isSupported())
            {
                std::cout << "[ skipped  ] " << kernel.name << ": not on this processor\n";
                // Leaves the loop over the cases only; the next kernel still gets its turn.
                break;
            }

            Engine engine (c.rate, c.channels);
            engine.dsp.useKernel (kernel);

            ReferenceEngine reference;
            reference.prepare (c.rate, c.channels);

            // Seeded anew for each case, so all kernels get the same noise and block sizes for a
            // given rate and channel count.
            std::mt19937 random (7);
            std::uniform_real_distribution<double> noise (-1.0, 1.0);
            const std::pair<int, float> changes[] = { { 1, 4.0f }, { 2, 6.0f }, { 0, 0.0f }, { 3, 1.0f },
                                                      { 1, 9.0f }, { 0, 1.0f }, { 2, 0.0f } };
            double worst = 0.0, peak = 0.0;

            for (int block = 0; block < 120; ++block)
            {
                // Changes fall on blocks 3, 18, 33 and so on up to 108: eight in 120 blocks, so
                // the eighth takes the first of the seven again.
                if (block % 15 == 3)
                {
                    const auto& [index, value] = changes[(size_t) (block / 15) % std::size (changes)];
                    engine.dsp.parameterChanged (index, value);
                    reference.parameterChanged (index, value);
                }

                // From 1 to 700 samples, so some blocks are longer than the 512 the engine was
                // prepared for and many are no multiple of a kernel's step.
                const auto size = 1 + (int) (random() % 700);
                Channels signal ((size_t) c.channels, std::vector<double> ((size_t) size));
                for (auto& channel : signal)
                    for (auto& x : channel)
                        x = noise (random);

                // Both engines work in place, so the reference needs its own copy of the noise,
                // taken before either runs.
                auto expected = signal;
                engine.process (signal, size);
                reference.process (size, expected);

                for (size_t ch = 0; ch < signal.size(); ++ch)
                    for (size_t n = 0; n < signal[ch].size(); ++n)
                    {
                        worst = std::max (worst, std::abs (signal[ch][n] - expected[ch][n]));
                        peak = std::max (peak, std::abs (expected[ch][n]));
                    }
            }

            EXPECT_LE (worst, tolerance * peak)
                << kernel.name << ", " << c.rate << " Hz, " << c.channels << " channels";
        }
}

TEST (Engine, everyKernelMatchesTheLiteralEngineThroughEveryDesignAtEveryRate)
{
    // Every design is adopted once, in random order: most while the last fade still runs, so at its
    // end (at 44.1 and 88.2 kHz a fade is 8821 oversampled steps, so those land on every phase),
    // some once it is over. Blocks of any size; power and host bypass switched on the way.
    constexpr auto tolerance = 1e-9;
    // 11 low cuts x 11 high cuts x 2 loads make 242 designs.
    constexpr int numDesigns =
        MQF9DNetwork::numLowCutSteps * MQF9DNetwork::numHighCutSteps * MQF9DNetwork::numLoadSteps;
    std::vector<const QLT::MQF9DKernels::Kernel*> kernels;
    for (const auto& kernel : QLT::MQF9DKernels::all())
        if (kernel.isSupported())
            kernels.push_back (&kernel);

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        std::vector<std::unique_ptr<Engine>> engines;
        for (const auto* kernel : kernels)
        {
            // All kernels run side by side through one script of changes and blocks, so the
            // reference has to be computed just once for each rate.
            engines.push_back (std::make_unique<Engine> (rate));
            engines.back()->dsp.useKernel (*kernel);
        }

        ReferenceEngine reference;
        reference.prepare (rate, 2);

        std::mt19937 random (11);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::vector<int> designs (numDesigns);
        std::iota (designs.begin(), designs.end(), 0);
        std::shuffle (designs.begin(), designs.end(), random);

        const auto fadeLength = (long) (MQF9DDsp::fadeSeconds * rate);
        std::vector<double> worst (kernels.size(), 0.0);
        double peak = 0.0;
        long nextChange = 0, time = 0;
        bool bypassed = false;
        std::size_t next = 0;

        // Any change has to reach the reference and all the engines between the same two blocks.
        // Sent to one alone, their fades would run apart for good.
        const auto change = [&] (int index, float value)
        {
            reference.parameterChanged (index, value);
            for (auto& engine : engines)
                engine->dsp.parameterChanged (index, value);
        };

        // Continues after the last design has been sent until it is taken up. The first engine
        // answers for the others, which receive the same changes and block lengths.
        while (next < designs.size() || Probe::isDesignPending (engines[0]->dsp))
        {
            // Waits until the previous design has been taken up, since a new one would replace it
            // while it waits and that design would go untested.
            if (time >= nextChange && ! Probe::isDesignPending (engines[0]->dsp) && next < designs.size())
            {
                // The number encodes the three steps as low cut x 22 + high cut x 2 + load. Design
                // 137 gives 137 / 22 = 6, 137 / 2 % 11 = 2 and 137 % 2 = 1, and 6 x 22 + 2 x 2 + 1
                // = 137.
                const auto d = designs[next++];
                change (1, (float) (d / (MQF9DNetwork::numHighCutSteps * MQF9DNetwork::numLoadSteps)));
                change (2, (float) (d / MQF9DNetwork::numLoadSteps % MQF9DNetwork::numHighCutSteps));
                change (3, (float) (d % MQF9DNetwork::numLoadSteps));
                // Up to 1.2 fade lengths in host samples, so about five waits in six end before
                // the fade does. At 48 kHz that is 0 to 2879 samples against a fade of 2400.
                nextChange = time + (long) (random() % (unsigned long) (fadeLength * 6 / 5));
            }

            if (random() % 40 == 0)
                change (0, random() % 3 == 0 ? 0.0f : 1.0f);
            if (random() % 60 == 0)
                bypassed = ! bypassed;

            const auto size = 1 + (int) (random() % 700);
            Channels signal (2, std::vector<double> ((size_t) size));
            for (auto& channel : signal)
                for (auto& x : channel)
                    x = noise (random);

            auto expected = signal;
            reference.process (size, expected, bypassed);
            for (const auto& channel : expected)
                for (const auto y : channel)
                    peak = std::max (peak, std::abs (y));

            for (std::size_t k = 0; k < kernels.size(); ++k)
            {
                // A fresh copy for each kernel, because processing overwrites its input.
                auto output = signal;
                engines[k]->process (output, size, bypassed);
                for (size_t c = 0; c < output.size(); ++c)
                    for (size_t n = 0; n < output[c].size(); ++n)
                        worst[k] = std::max (worst[k], std::abs (output[c][n] - expected[c][n]));
            }

            time += size;
        }

        for (std::size_t k = 0; k < kernels.size(); ++k)
            EXPECT_LE (worst[k], tolerance * peak) << kernels[k]->name << ", " << rate << " Hz";
    }
}

TEST (Engine, floatPathRoundsTheDoublePathAndBuffersMayBeShared)
{
    Engine floats (48000.0), doubles (48000.0), separate (48000.0);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int block = 0; block < 40; ++block)
    {
        // A change in mid-run puts a crossfade into the comparison, and the 30 blocks that follow,
        // 160 ms, last beyond its end.
        if (block == 10)
            for (auto* engine : { &floats, &doubles, &separate })
                engine->dsp.parameterChanged (2, 3.0f);

        std::vector<std::vector<float>> f (2, std::vector<float> (256));
        for (auto& channel : f)
            for (auto& x : channel)
                x = noise (random);

        std::vector<std::vector<double>> d;
        // Widening a float to double is exact, so both paths start from the same numbers.
        for (auto& channel : f)
            d.emplace_back (channel.begin(), channel.end());

        std::vector<std::vector<double>> out (2, std::vector<double> (256, 0.0));
        const double* in[] = { d[0].data(), d[1].data() };
        double* outs[] = { out[0].data(), out[1].data() };
        // Has to run before the doubles are processed below: that call writes its output over the
        // input which this one reads.
        separate.dsp.processDouble (256, in, outs);

        floats.process (f, 256);
        doubles.process (d, 256);

        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < 256; ++n)
            {
                // Equality, not a tolerance: the float path has to be the double path rounded once
                // at its output. The next line demands the same of separate and shared buffers.
                ASSERT_EQ (f[c][n], (float) d[c][n]);
                ASSERT_EQ (out[c][n], d[c][n]);
            }
    }
}

TEST (Engine, emptyBlocksChangeNothingAndExtraOutputsStayUntouched)
{
    Engine plain (48000.0), interrupted (48000.0);
    Channels a { sine (300.0, 48000.0, 2000) }, b = a;
    a.push_back (a[0]);
    b.push_back (b[0]);

    // Sent before the first block, so the design is still waiting when the first empty call
    // arrives. That call must neither lose it nor advance the fade.
    interrupted.dsp.parameterChanged (1, 2.0f);
    plain.dsp.parameterChanged (1, 2.0f);
    plain.process (a, 100);

    for (int start = 0; start < 2000; start += 100)
    {
        std::vector<double*> pointers { b[0].data() + start, b[1].data() + start };
        interrupted.dsp.processDouble (0, pointers.data(), pointers.data());
        // With no samples to process, even null channel arrays must be accepted and left unread.
        interrupted.dsp.processFloat (0, nullptr, nullptr);
        interrupted.dsp.processDouble (100, pointers.data(), pointers.data());
    }

    EXPECT_EQ (a, b);

    MQF9DDsp dsp (nullptr);
    // One input and two outputs: the second output has no input to go with it, and its 7.0 must
    // survive both callbacks.
    dsp.prepareToPlay (48000.0, 64, 1, 2);
    std::vector<float> left (64, 0.5f), right (64, 7.0f);
    float* channels[] = { left.data(), right.data() };
    dsp.processFloat (64, channels, channels);
    dsp.processBypassedFloat (64, channels, channels);
    EXPECT_EQ (right, std::vector<float> (64, 7.0f));
}

TEST (Engine, aDesignWithUnchangedStepsIsStillAdopted)
{
    Engine engine (48000.0);
    Channels channels (2, std::vector<double> (4800));
    engine.process (channels);
    ASSERT_FALSE (Probe::isDesignPending (engine.dsp));

    // Step 10 is already the high cut's setting. It still has to become a waiting design at four
    // times the host rate, 192 kHz, because the engine doesn't compare steps.
    engine.dsp.parameterChanged (2, 10.0f);
    EXPECT_TRUE (Probe::isDesignPending (engine.dsp));
    EXPECT_EQ (Probe::targetSet (engine.dsp), MQF9DNetwork::design (0, 10, 0, 192000.0));

    channels.assign (2, std::vector<double> (1));
    engine.process (channels);
    EXPECT_FALSE (Probe::isDesignPending (engine.dsp));
    // A position below 1 shows that a fade has started, here between two equal sets of
    // coefficients.
    EXPECT_LT (Probe::crossfadePosition (engine.dsp), 1.0);
}

TEST (Engine, aBadInputSampleLeavesNoTraceOnceItHasPassed)
{
    constexpr int blockSize = 512, bad = 700;
    const double values[] = { std::nan (""), INFINITY, -INFINITY, 1e30, -1e30 };
    // Steps of low cut, high cut and load. They go to parameters 1 to 3 below, since parameter 0
    // is the power switch.
    const std::array<int, 3> settings[] = { { 0, 10, 0 }, { 1, 10, 1 }, { 9, 0, 0 } };

    for (const auto value : values)
        for (const auto& steps : settings)
        {
            Engine engine (48000.0);
            for (int i = 0; i < 3; ++i)
                engine.dsp.parameterChanged (i + 1, (float) steps[(size_t) i]);

            Channels channels (2, std::vector<double> ((size_t) (10 * 48000)));
            channels[0][bad] = value;
            engine.process (channels, blockSize);

            // Silence in, so once the sample has left the interpolator and the filters have been
            // cleared (at the end of that block), nothing remains.
            const auto recovered = (long) ((bad + 32) / blockSize + 1) * blockSize;
            // Sample 700 stays within the 33 taps until 732, which lies in the second block of
            // 512, so silence has to be exact from sample 1024 on. Even a tiny decaying remainder
            // would fail over the ten seconds.
            EXPECT_TRUE (
                std::all_of (channels[0].begin() + recovered, channels[0].end(), [] (double x) { return x == 0.0; }))
                << value << ", steps " << steps[0] << " " << steps[1] << " " << steps[2];
            EXPECT_TRUE (std::all_of (channels[1].begin(), channels[1].end(), [] (double x) { return x == 0.0; }))
                << "the other channel";
        }
}

TEST (Engine, aHugeSampleCostsAFewHundredSamplesWhateverTheBlockSize)
{
    // Hosts hand over thousands of samples at once, or a few: the filters start again soon after, not
    // at the end of a long block, and short blocks are checked together.
    constexpr int length = 4096, bad = 100;

    for (const auto blockSize : { 4096, 1, 16, 100 })
    {
        Engine engine (48000.0, 2, blockSize);
        std::mt19937 random (5);
        std::uniform_real_distribution<double> noise (-0.5, 0.5);
        Channels channels (2, std::vector<double> ((size_t) length));
        for (auto& channel : channels)
            for (auto& x : channel)
                x = noise (random);

        channels[0][bad] = 1e30;
        engine.process (channels, blockSize);

        // Written as a negation so that NaN, for which the comparison is false, counts as loud
        // too.
        const auto loud = [] (double x) { return ! (std::abs (x) < 2.0); };
        // Searching backwards finds the last loud sample, and its distance from the reversed end
        // is its index plus one. The output therefore has to be quiet again before sample 500.
        const auto lastLoud = std::find_if (channels[0].rbegin(), channels[0].rend(), loud);
        // Without any loud sample the spike would never have reached the output, and the limit
        // below would prove nothing.
        ASSERT_NE (lastLoud, channels[0].rend()) << blockSize;
        EXPECT_LT (channels[0].rend() - lastLoud, bad + 400) << blockSize;
        EXPECT_TRUE (std::none_of (channels[1].begin(), channels[1].end(), loud)) << blockSize;
    }
}

// Far above any real signal, from 1e10 (200 dB over full scale) on, a sample resets the filters within
// a couple of chunks; below, the filters stay linear, as for a signal with floating-point headroom.
TEST (Engine, anAbsurdSampleResetsTheFiltersWithinTwoChunksAndALoudOneStaysLinear)
{
    constexpr int length = 4 * 48000, bad = 1000;
    const auto input = sine (200.0, 48000.0, length);

    const auto run = [&] (double spike, int blockSize)
    {
        Engine engine (48000.0, 1, blockSize);
        engine.dsp.parameterChanged (1, 1.0f); // low cut 50 CPS: its poles decay slowest
        // A second of silence lets the change to the new low cut finish, so no crossfade mixes
        // with the response to the spike.
        Channels settle { std::vector<double> (48000) };
        engine.process (settle, blockSize);

        Channels channels { input };
        // Added to the sine and not put in its place, so that subtracting the run without a spike
        // leaves the spike's response alone.
        channels[0][bad] += spike;
        engine.process (channels, blockSize);
        return channels[0];
    };

    const auto clean = run (0.0, 512);

    for (const auto magnitude : { 1e10, 1e12, 1e15, 1e18, 1e21, 1e24, 1e30, 1e100, 1e300 })
        for (const auto blockSize : { 512, 100, 1 })
        {
            const auto y = run (magnitude, blockSize);
            const auto loud = [] (double x) { return ! (std::abs (x) < 2.0); };
            const auto lastLoud = std::find_if (y.rbegin(), y.rend(), loud);
            // The last loud output must lie before 1000 + 2 x 128 + 64 = 1320: two chunks of 128
            // and a margin, the same for any size of spike or block.
            EXPECT_LT (y.rend() - lastLoud, bad + 2 * 128 + 64) << magnitude << ", blocks of " << blockSize;
        }

    // Linear: the spike's own response, scaled, is the same whatever its size.
    const auto responseAt = [&] (double magnitude, size_t n)
    { return (run (magnitude, 512)[n] - clean[n]) / magnitude; };
    // Looks 100 samples and 100 ms after the spike, when the slow poles still ring. 9e9 stays just
    // under the 1e10 from which the filters are reset.
    for (const auto n : { (size_t) bad + 100, (size_t) bad + 4800 })
        for (const auto magnitude : { 1e3, 1e6, 9e9 })
            EXPECT_NEAR (responseAt (magnitude, n), responseAt (1e6, n), 1e-6 * std::abs (responseAt (1e6, n)))
                << magnitude << " at " << n;
}

// A rate the network is not designed for, from a host that should never send one, passes the signal
// dry with the usual latency, whether it comes first or after a good one; a good rate then filters.
TEST (Engine, aRateItIsNotDesignedForPassesTheSignalDryUntilASupportedOneComes)
{
    const auto input = sine (100.0, 48000.0, 4800);
    const auto isDry = [&] (const Channels& channels)
    {
        // Starts at 16 because the first samples out are the delay's initial content. Equality is
        // exact, so even a trace of filtering counts as not dry.
        for (size_t n = 16; n < input.size(); ++n)
            if (channels[0][n] != input[n - 16] || channels[1][n] != input[n - 16])
                return false;
        return true;
    };

    // 7999 and 768001 lie just outside the supported range of 8000 to 768000 Hz. NaN fails both of
    // its comparisons and so counts as unsupported too.
    for (const auto rate : { 0.0, -48000.0, std::nan (""), (double) INFINITY, 1.0, 7999.0, 768001.0, 1e9 })
        for (const auto first : { true, false })
        {
            MQF9DDsp dsp (nullptr);
            if (! first)
                dsp.prepareToPlay (48000.0, 512, 2, 2);
            dsp.prepareToPlay (rate, 512, 2, 2);
            // A step sent while the rate is unsupported must not bring the filter in.
            dsp.parameterChanged (1, 9.0f);

            Channels channels { input, input };
            Engine::processWith (dsp, channels);
            EXPECT_TRUE (isDry (channels)) << rate << (first ? ", first" : ", after 48 kHz");

            dsp.prepareToPlay (48000.0, 512, 2, 2);
            dsp.parameterChanged (1, 9.0f);
            channels = { input, input };
            Engine::processWith (dsp, channels);
            EXPECT_FALSE (isDry (channels)) << rate << ", then 48 kHz";
            // The dry signal would read about 0.11 in size at this sample, so a limit of 0.05
            // tells the two apart.
            EXPECT_LT (std::abs (channels[0].back()), 0.05) << "1500 CPS takes a 100 Hz sine away";
        }
}

TEST (Engine, aSampleThatIsNoNumberIsSilenceOnEveryPathAndNothingOfItLeaves)
{
    struct Path
    {
        const char* name;
        float power;
        bool bypassed;
    };
    const Path paths[] = { { "filtered", 1.0f, false }, { "power off", 0.0f, false }, { "bypassed", 1.0f, true } };
    const double values[] = { std::nan (""), INFINITY, -INFINITY };

    // The same input with silence where the bad samples are gives the same output, sample for sample,
    // in long blocks and in the short ones that run apart when settled.
    const auto run = [] (const Path& path, int blockSize, auto sample, double bad)
    {
        using Sample = decltype (sample);
        Engine engine (48000.0);
        engine.dsp.parameterChanged (1, 9.0f);
        engine.dsp.parameterChanged (0, path.power);
        std::vector<std::vector<Sample>> channels (2, std::vector<Sample> (9600));
        engine.process (channels, 512, path.bypassed); // the fades settle by themselves

        const auto input = sine (1000.0, 48000.0, 4800);
        channels.assign (2, std::vector<Sample> (input.begin(), input.end()));
        // In blocks of 100 these are a block's first two samples, the first of another and the
        // very last of the signal, so edges as well as neighbours are covered.
        for (const auto at : { 100, 101, 2000, 4799 })
            channels[0][(size_t) at] = (Sample) bad;
        engine.process (channels, blockSize, path.bypassed);
        return channels;
    };

    for (const auto& path : paths)
        for (const auto blockSize : { 512, 100, 1 })
            for (const auto value : values)
            {
                // The third argument matters only for its type, which selects the float or the
                // double path.
                const auto withDouble = run (path, blockSize, 0.0, value);
                const auto withFloat = run (path, blockSize, 0.0f, value);
                // NaN is unequal to itself, so one that reached the output would fail this
                // comparison even if both runs had it.
                EXPECT_EQ (withDouble, run (path, blockSize, 0.0, 0.0))
                    << path.name << ", " << blockSize << ", " << value;
                EXPECT_EQ (withFloat, run (path, blockSize, 0.0f, 0.0))
                    << path.name << ", " << blockSize << ", " << value << ", float";
            }
}

TEST (Engine, powerOffPassesEveryFiniteInputSampleAsItIs)
{
    Engine engine (48000.0);
    engine.dsp.parameterChanged (1, 9.0f);
    engine.dsp.parameterChanged (0, 0.0f);
    Channels settle (2, std::vector<double> (48000));
    engine.process (settle); // the power fade settles by itself
    // A pure exponential would still be at about 2e-9 after this second, 20 time constants. The
    // mix must be exactly 0, or the filtered signal would leak into the samples compared below.
    ASSERT_EQ (Probe::mix (engine.dsp), 0.0);

    auto input = sine (1000.0, 48000.0, 4800);
    // Values that make the filters start again when they are in use. Here they are ordinary finite
    // samples and must come out 16 samples later with all their bits.
    input[3000] = 1e30;
    input[3001] = -1e300;
    Channels channels { input, input };
    engine.process (channels);

    for (size_t n = 16; n < input.size(); ++n)
        ASSERT_EQ (channels[0][n], input[n - 16]) << n;
}
