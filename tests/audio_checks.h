#pragma once

// Measurements of what a listener hears, made the same way on the processor in this process and
// on the built plug-in binaries loaded through JUCE's hosting.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace test
{
/** Feeds a 0.5-amplitude sine through a processor in blocks of 512 and keeps channel 0 of the output. */
class SineRun
{
public:
    SineRun (juce::AudioProcessor& p, double sampleRate, double sineFrequency, int numChannels = 2)
        : processor (p),
          rate (sampleRate),
          frequency (sineFrequency),
          channels (numChannels)
    {
    }

    double inputAt (int64_t n) const
    {
        return (double) (float) (0.5 * std::sin (2.0 * M_PI * frequency * (double) n / rate));
    }

    /** Runs `seconds` of the sine on, normally or through the bypassed callback. */
    void run (double seconds, bool bypassed = false)
    {
        const auto total = (int64_t) std::lround (seconds * rate);

        for (int64_t done = 0; done < total;)
        {
            const auto size = (int) std::min<int64_t> (512, total - done);
            juce::AudioBuffer<float> buffer (channels, size);

            for (int i = 0; i < size; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, (float) inputAt (position + i));

            juce::MidiBuffer midi;
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + size);
            position += size;
            done += size;
        }
    }

    int64_t now() const { return position; }

    /** The largest sample-to-sample step of the output in [from, to), including the step into `from`. */
    double largestStep (int64_t from, int64_t to) const
    {
        double largest = 0.0;
        for (auto n = std::max<int64_t> (from, 1); n < to; ++n)
            largest = std::max (largest, std::abs ((double) output[(size_t) n] - (double) output[(size_t) n - 1]));
        return largest;
    }

    /** The largest step of the input itself: what the dry signal does. */
    double largestInputStep() const
    {
        double largest = 0.0;
        for (int64_t n = 1; n < (int64_t) std::lround (rate); ++n)
            largest = std::max (largest, std::abs (inputAt (n) - inputAt (n - 1)));
        return largest;
    }

    /** Level of the output over [from, to) relative to the input, in dB. */
    double gainDb (int64_t from, int64_t to) const
    {
        double sum = 0.0;
        for (auto n = from; n < to; ++n)
            sum += (double) output[(size_t) n] * (double) output[(size_t) n];
        return 20.0 * std::log10 (std::sqrt (sum / (double) (to - from)) / (0.5 / std::sqrt (2.0)));
    }

    std::vector<float> output;

private:
    juce::AudioProcessor& processor;
    double rate, frequency;
    int channels;
    int64_t position = 0;
};

/** Level of a steady sine after the processor relative to its input: 300 ms to settle, then 100 ms measured. */
inline double sineGainDb (juce::AudioProcessor& processor, double rate, double frequency, int numChannels = 2)
{
    SineRun sine (processor, rate, frequency, numChannels);
    sine.run (0.3);
    const auto from = sine.now();
    sine.run (0.1);
    return sine.gainDb (from, sine.now());
}

struct BypassSteps
{
    double settled = 0.0, dry = 0.0, entering = 0.0, leaving = 0.0;
    bool delayedInputWhileBypassed = true;
};

/** Settles a sine, enters the host's bypass for 300 ms and leaves it again. `setBypass` tells the
    processor what a host tells it before it calls the bypassed callback.
*/
inline BypassSteps measureBypass (juce::AudioProcessor& processor, double rate, double frequency,
                                  const std::function<void (bool)>& setBypass = {})
{
    const auto seconds = [rate] (double s) { return (int64_t) std::lround (s * rate); };
    SineRun sine (processor, rate, frequency);
    BypassSteps steps;

    sine.run (1.0);
    steps.settled = sine.largestStep (sine.now() - seconds (0.1), sine.now());
    steps.dry = sine.largestInputStep();

    if (setBypass)
        setBypass (true);
    const auto entered = sine.now();
    sine.run (0.3, true);
    steps.entering = sine.largestStep (entered, entered + seconds (0.1));

    for (auto n = entered + seconds (0.1); n < sine.now(); ++n)
        steps.delayedInputWhileBypassed =
            steps.delayedInputWhileBypassed && (double) sine.output[(size_t) n] == sine.inputAt (n - 16);

    if (setBypass)
        setBypass (false);
    const auto left = sine.now();
    sine.run (0.3);
    steps.leaving = sine.largestStep (left, left + seconds (0.1));
    return steps;
}
} // namespace test
