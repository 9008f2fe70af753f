// The built VST3 in a host of the tests' own, which sees every call the plug-in makes back into it.

#include "window_test.h"

#include "audio_thread_watch.h"
#include "vst3_host.h"

#include <cmath>
#include <thread>

namespace
{
using test::vst3::ParameterChanges;
using test::vst3::Plugin;

// The normalised values of the factory programs' steps: "Telephone" is low cut 1500 CPS (the 10th of
// 11 steps) and high cut 1.5 KCS (the first); "Default" has both off (the first and the last step).
constexpr double telephoneLowCut = 0.9, telephoneHiCut = 0.0;
constexpr double defaultLowCut = 0.0, defaultHiCut = 1.0;
constexpr int numPrograms = 4;

double programValue (int program)
{
    return program / double (numPrograms - 1);
}

class Vst3Host : public testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE (plugin.loaded()) << "could not load " << MQF9D_VST3_BUNDLE;
        plugin.prepare (48000.0, 512);
    }

    void processBlocks (int count, ParameterChanges changes = {})
    {
        for (int i = 0; i < count; ++i)
        {
            for (int n = 0; n < 512; ++n)
                left[(size_t) n] = right[(size_t) n] = (float) std::sin (0.05 * n);

            plugin.process (left.data(), right.data(), 512, changes);
            changes.count = 0;
        }
    }

    double controllerValue (const char* title) { return plugin.controller->getParamNormalized (plugin.id (title)); }

    Plugin plugin { MQF9D_VST3_BUNDLE };
    std::vector<float> left = std::vector<float> (512), right = std::vector<float> (512);
};
} // namespace

// Ardour 7 holds a lock while it sets the program parameter that its restartComponent takes too:
// a restart from inside that call hangs it. The values are reported as edits, inside the call only.
TEST_F (Vst3Host, aProgramTheHostChoosesOnTheMessageThreadIsReportedWithinTheCallWithoutARestart)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    ASSERT_TRUE (plugin.openView (display));
    plugin.frame.run (200);
    plugin.handler.edits.clear();
    plugin.handler.restarts.clear();

    plugin.handler.hostCall ([&] { plugin.controller->setParamNormalized (plugin.programId, programValue (3)); });
    plugin.frame.run (300);

    EXPECT_TRUE (plugin.handler.restarts.empty())
        << "a restart was requested, flags " << plugin.handler.restarts[0].first;
    EXPECT_EQ (plugin.handler.gestures, 0) << "a host records a gesture as the user's touch";

    std::map<Steinberg::Vst::ParamID, double> reported;
    for (const auto& edit : plugin.handler.edits)
    {
        EXPECT_TRUE (edit.insideHostCall) << "parameter " << edit.id << " reported after the call";
        reported[edit.id] = edit.value;
    }

    EXPECT_EQ (reported.size(), 2u);
    EXPECT_NEAR (reported[plugin.id ("LowCut")], telephoneLowCut, 1e-6);
    EXPECT_NEAR (reported[plugin.id ("HiCut")], telephoneHiCut, 1e-6);
    EXPECT_NEAR (controllerValue ("LowCut"), telephoneLowCut, 1e-6);

    XCloseDisplay (display);
}

// A value between two programs' own chooses the same program in the processor as in the
// controller: JUCE's controller reads 0.2 of four programs as the first.
TEST_F (Vst3Host, aProgramChosenWhileProcessingChoosesWhatTheControllerWouldAndReachesIt)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    ASSERT_TRUE (plugin.openView (display));
    plugin.handler.hostCall ([&] { plugin.controller->setParamNormalized (plugin.programId, programValue (3)); });
    plugin.handler.restarts.clear();

    ParameterChanges changes;
    changes.add (plugin.programId, 0.2);
    processBlocks (1, changes);
    plugin.frame.run (300);

    EXPECT_NEAR (controllerValue ("LowCut"), defaultLowCut, 1e-6);
    EXPECT_NEAR (controllerValue ("HiCut"), defaultHiCut, 1e-6);
    ASSERT_EQ (plugin.handler.restarts.size(), 1u) << "the host is told of the new values";
    EXPECT_FALSE (plugin.handler.restarts[0].second);

    XCloseDisplay (display);
}

// What the audio thread runs through: the wrapper's blocks, parameter and program changes among them.
TEST_F (Vst3Host, processingNeitherAllocatesNorPostsAMessage)
{
    const auto programId = plugin.programId, z = plugin.id ("Z"), lowCut = plugin.id ("LowCut"),
               hiCut = plugin.id ("HiCut");
    test::AudioThreadFaults faults;

    std::thread audio (
        [&]
        {
            // The loader sets up the plug-in's thread-local storage at its first use on a thread.
            ParameterChanges first;
            first.add (z, 1.0);
            processBlocks (4, first);

            test::startWatchingThisThread();
            processBlocks (200);

            for (int program : { 3, 1, 2, 0 })
            {
                ParameterChanges changes;
                changes.add (programId, programValue (program));
                changes.add (z, program % 2);
                processBlocks (3, changes);
            }

            for (double value : { 0.3, 0.7, 1.0 })
            {
                ParameterChanges changes;
                changes.add (lowCut, value);
                changes.add (hiCut, 1.0 - value);
                processBlocks (5, changes);
            }

            faults = test::stopWatchingThisThread();
        });
    audio.join();

    EXPECT_EQ (faults.allocations, 0);
    EXPECT_EQ (faults.writes, 0) << "a message posted from the audio thread writes to the message queue's socket";
}
