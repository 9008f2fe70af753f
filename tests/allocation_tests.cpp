// Counts heap allocations made on the audio thread.

#include "MQF9DDsp.h"
#include "audio_thread_watch.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
int64_t allocationsOnAudioThread (const std::function<void()>& work)
{
    return test::faultsOnAudioThread (work).allocations;
}

// A prepared processor with its audio and MIDI buffers made up front, so that blocks() can run
// inside a count without allocating buffers of its own.
struct Host
{
    Host() { processor->prepareToPlay (48000.0, 512); }

    void blocks (int count, bool bypassed = false)
    {
        for (int i = 0; i < count; ++i)
        {
            // Processing overwrites the buffer, so each block is filled afresh. The channels
            // differ by one radian, and the sine restarts at every call of blocks().
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    buffer.setSample (c, n, (float) std::sin (0.05 * (n + i * 512) + c));

            if (bypassed)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);
        }
    }

    std::unique_ptr<QLT::BaseProcessor> processor = test::makeProcessor();
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
};
} // namespace

TEST (Allocations, audioThreadAllocatesNothing)
{
    Host host;
    // Ten blocks, about 107 ms, run uncounted so that start-up work stays out of the "settled"
    // figure.
    host.blocks (10);

    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (200); }), 0) << "settled";

    test::parameter (*host.processor, "Pow").setValueNotifyingHost (0.0f);
    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (50); }), 0) << "power fade";

    // Each value is set outside the count, so just the block that follows is measured. LowCut 0.5
    // is step 5 of 0 to 10, "250 CPS"; Pow 1.0 turns the power back on.
    for (const auto& [id, value] : { std::pair { "LowCut", 0.5f }, { "HiCut", 0.3f }, { "Z", 1.0f }, { "Pow", 1.0f } })
    {
        test::parameter (*host.processor, id).setValueNotifyingHost (value);
        EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (1); }), 0) << "a change of " << id;
    }

    host.processor->setCurrentProgram (3);
    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (1); }), 0) << "a program's changes";
    EXPECT_EQ (allocationsOnAudioThread ([&] { host.processor->setCurrentProgram (1); }), 0)
        << "a program applied on the audio thread, as JUCE's VST3 wrapper applies a host's";

    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (3); }), 0) << "crossfading";
    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (20, true); }), 0) << "bypassed";
    test::parameter (*host.processor, "HiCut").setValueNotifyingHost (0.9f);
    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (20, true); }), 0) << "a change while bypassed";

    EXPECT_EQ (allocationsOnAudioThread (
                   [&]
                   {
                       // Same rate and block size as in Host's constructor; a new format is
                       // prepared outside the count below.
                       host.processor->prepareToPlay (48000.0, 512);
                       host.blocks (20);
                   }),
               0)
        << "a prepare at the same format, and after it";

    // At 96 kHz the oversampling factor is 2 instead of 4, so the filters need another design.
    host.processor->prepareToPlay (96000.0, 512);
    EXPECT_EQ (allocationsOnAudioThread ([&] { host.blocks (20); }), 0)
        << "after a new format, with every parameter sent again";
}

TEST (Allocations, aPreparationWhoseAllocationFailsIsDoneAgainByTheNext)
{
    QLT::MQF9DDsp dsp (nullptr);
    // Preparing for one channel first makes the two-channel call below a real change of format.
    dsp.prepareToPlay (48000.0, 512, 1, 1);

    // Failure is on for this one call alone, since the vectors below need the heap too.
    test::failAllocationsOnThisThread (true);
    EXPECT_THROW (dsp.prepareToPlay (48000.0, 512, 2, 2), std::bad_alloc);
    test::failAllocationsOnThisThread (false);

    // Repeats the failed call's arguments: had that call already recorded the format as prepared,
    // this one could wrongly skip the work.
    dsp.prepareToPlay (48000.0, 512, 2, 2);
    std::vector<double> left (64, 0.0), right (64, 0.0);
    left[0] = right[0] = 1.0;
    double* channels[] = { left.data(), right.data() };
    dsp.processDouble (64, channels, channels);
    EXPECT_EQ (right, left) << "both channels are processed alike";
    // The interpolator's centre tap is 16 F, or 16 host samples, where the impulse emerges. This
    // keeps two silent channels from passing as equal.
    EXPECT_NE (right[16], 0.0);
}
