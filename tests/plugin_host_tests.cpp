// Loads the built VST3 and LV2 binaries through JUCE's own hosting, as a host would.

#include "window_test.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "MQF9DParameters.h"
#include "audio_checks.h"
#include "network.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace
{
// One row of the test parameters: a label and a way to make a new plug-in from the built binary.
// The tests below call the loader again whenever they need a second, untouched instance.
struct Format
{
    // Doubles as a switch: tests compare it with "VST3" where the two formats differ, and the
    // suite uses it as the suffix of each test name.
    const char* name;
    // Returns a null pointer when the binary cannot be loaded, so callers assert on the result
    // before they use it.
    std::function<std::unique_ptr<juce::AudioPluginInstance>()> load;
};

// Names the format in test listings, where GoogleTest would print the object's bytes.
void PrintTo (const Format& format, std::ostream* os)
{
    *os << format.name;
}

// Scans the identifier for plug-in descriptions and creates an instance from the one it finds. A
// null result stands for failure, which the callers turn into a fatal assertion.
std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, identifier);

    // A scan that finds nothing, or more than one plug-in, counts as a failed load, because
    // types[0] must be unambiguous.
    if (types.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    // The check is not fatal: the error text is recorded and the possibly null instance still goes
    // back to the caller.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** The built bundle, or an installed copy named in the environment (the installation test does). */
juce::String bundle (const char* variable, const char* built)
{
    // The first argument is the name of an environment variable, the second the path fixed at
    // compile time. A variable that is set but empty still wins, because the test is for null.
    const auto* named = std::getenv (variable);
    return named != nullptr ? named : built;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    // One format object serves every load and lives until the process ends, so it outlasts the
    // instances that the tests hold.
    static juce::VST3PluginFormat format;
    return instantiate (format, bundle ("MQF9D_VST3_BUNDLE", MQF9D_VST3_BUNDLE));
}

// LV2 plug-ins are identified by URI and not by path, so the bundle's parent folder has to be
// searched before the URI can be instantiated.
std::unique_ptr<juce::AudioPluginInstance> loadLv2()
{
    static juce::LV2PluginFormat format;
    // This and the search result are static, so the environment is read and the folder scanned on
    // the first call alone. Changing the variable later in the same process has no effect here.
    static const auto folder = juce::File (bundle ("MQF9D_LV2_BUNDLE", MQF9D_LV2_BUNDLE)).getParentDirectory();
    static const auto found = format.searchPathsForPlugins (folder.getFullPathName(), false, false);
    EXPECT_TRUE (found.contains (JucePlugin_LV2URI)) << found.joinIntoString (", ");
    return instantiate (format, JucePlugin_LV2URI);
}

// Wrappers pass some changes to the host asynchronously (latency, program and state changes).
void dispatchMessages()
{
    test::dispatchMessages (50);
}

// Looks a parameter up by its displayed name, up to 100 characters long, and returns null when
// none matches. Most callers dereference the result directly, so they must pass a name the plug-in
// has.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// The current value as the plug-in itself words it, for example "100 CPS". A missing parameter
// gives an empty string, so a comparison with an expected text fails as an ordinary test failure
// and not as a crash.
juce::String valueText (juce::AudioPluginInstance& instance, const juce::String& name)
{
    auto* p = findParameter (instance, name);
    return p == nullptr ? juce::String() : p->getText (p->getValue(), 100);
}

// Runs one block in place with no MIDI. The flag chooses the host's separate bypass callback,
// which is a different route from setting the bypass parameter; the bypass tests use both
// together.
void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, bool bypassed = false)
{
    juce::MidiBuffer midi;
    if (bypassed)
        instance.processBlockBypassed (buffer, midi);
    else
        instance.processBlock (buffer, midi);
}

// One silent block is enough to deliver pending parameter changes, and the tests use it for that
// before they measure or save anything. The output is discarded.
void processSilence (juce::AudioPluginInstance& instance, int numSamples = 512)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    process (instance, buffer);
}

// Assumes that the instance was prepared at 48 kHz. A test that prepares at another rate has to
// call the underlying helper with that rate.
double sineGainDb (juce::AudioPluginInstance& instance, double frequency)
{
    return test::sineGainDb (instance, 48000.0, frequency);
}

juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Each test in this fixture runs once per format, with its own newly loaded instance.
class PluginBinary : public testing::TestWithParam<Format>
{
protected:
    // A failed fatal assertion in SetUp keeps the test body from running, so the bodies can use
    // the instance without checking it.
    void SetUp() override
    {
        instance = GetParam().load();
        ASSERT_NE (instance, nullptr) << "could not load the built " << GetParam().name;
    }

    /** The state block after the given settings have reached the plug-in (LV2 delivers them with a run). */
    juce::MemoryBlock stateWith (std::initializer_list<std::pair<const char*, float>> settings)
    {
        // The values are normalised from 0 to 1. With eleven choices they are tenths: 0.3 is index
        // 3, "100 CPS" in "LowCut", and 0.8 is index 8, "12 KCS" in "HiCut".
        for (const auto& [name, value] : settings)
            findParameter (*instance, name)->setValueNotifyingHost (value);

        // The state is read after a processed block, since settings that are still waiting for a
        // run would otherwise be absent from it. The fixture's instance stays prepared afterwards.
        instance->prepareToPlay (48000.0, 512);
        processSilence (*instance);
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return state;
    }

    /** A fresh instance given a state by `restore`, then prepared and run once. */
    std::unique_ptr<juce::AudioPluginInstance> freshInstance (
        const std::function<void (juce::AudioPluginInstance&)>& restore)
    {
        auto fresh = GetParam().load();

        // A failed load is passed on as null without calling restore, and the callers assert on
        // it.
        if (fresh != nullptr)
        {
            // The restore comes before the preparation, as when a host opens a saved session. The
            // block and the message loop that follow let queued changes reach both the audio and
            // the parameter values.
            restore (*fresh);
            fresh->prepareToPlay (48000.0, 512);
            processSilence (*fresh);
            dispatchMessages();
        }

        return fresh;
    }

    // Owned by the fixture and destroyed with it after each test, so settings do not leak from one
    // test into the next.
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_P (PluginBinary, namesItselfAndOffersTheFourChoiceParameters)
{
    EXPECT_EQ (instance->getName(), "MQF-9D");

    // The binaries offer the product's parameter table as it is.
    for (const auto& declared : QLT::MQF9DParameters::parameters)
    {
        const juce::StringArray choices (declared.choices, declared.numChoices);
        // The index comes from the element's address within the table, which works because the
        // loop variable is a reference. A copy would have an unrelated address.
        const auto index = (int) (&declared - QLT::MQF9DParameters::parameters.data());
        auto* p = findParameter (*instance, declared.id);
        ASSERT_NE (p, nullptr) << declared.id;
        juce::StringArray texts;
        // Choice i of n lies at i / (n - 1): with eleven choices the texts are read at 0, 0.1, 0.2
        // and so on up to 1.
        for (int i = 0; i < choices.size(); ++i)
            texts.add (p->getText ((float) i / (float) (choices.size() - 1), 100));

        EXPECT_EQ (texts.joinIntoString (", "), choices.joinIntoString (", ")) << declared.id;
        EXPECT_EQ (p->getNumSteps(), choices.size()) << declared.id;
        EXPECT_TRUE (p->isDiscrete()) << declared.id;
        EXPECT_EQ (valueText (*instance, declared.id), choices[QLT::MQF9DParameters::defaults[(size_t) index]])
            << declared.id;
    }

    // Gathers whatever the wrapper adds beyond the four product parameters and the bypass. Either
    // nothing or a single "Program" parameter is accepted, so a stray extra one fails the test by
    // name.
    juce::StringArray others;
    for (auto* p : instance->getParameters())
        if (p != instance->getBypassParameter()
            && ! juce::StringArray ({ "Pow", "LowCut", "HiCut", "Z" }).contains (p->getName (100)))
            others.add (p->getName (100));
    EXPECT_TRUE (others.isEmpty() || others == juce::StringArray ({ "Program" })) << others.joinIntoString (", ");
}

TEST_P (PluginBinary, reportsSixteenSamplesOfLatency)
{
    instance->prepareToPlay (48000.0, 512);
    processSilence (*instance);
    dispatchMessages();
    EXPECT_EQ (instance->getLatencySamples(), 16);
    instance->releaseResources();
}

TEST_P (PluginBinary, acceptsMonoAndStereoButNotMonoToStereo)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (stereo, stereo)));
    // An LV2 bundle declares a fixed set of ports: the stereo pair of the default layout.
    if (juce::String (GetParam().name) == "VST3")
    {
        EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (mono, mono)));
    }
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (mono, stereo)));
}

TEST_P (PluginBinary, stateRestoresIntoAFreshInstanceAndSavesAgainByteForByte)
{
    // The normalised values select indices 10, 8 and 1 of "LowCut", "HiCut" and "Z", the same
    // three that the network model is given below. Sound, texts and bytes are thus checked against
    // one setting.
    const auto state = stateWith ({ { "Pow", 1.0f }, { "LowCut", 1.0f }, { "HiCut", 0.8f }, { "Z", 1.0f } });
    const auto fresh =
        freshInstance ([&] (auto& p) { p.setStateInformation (state.getData(), (int) state.getSize()); });
    ASSERT_NE (fresh, nullptr);

    EXPECT_NEAR (sineGainDb (*fresh, 1000.0), network::responseDb (10, 8, 1, 1000.0), 0.2);
    EXPECT_EQ (valueText (*fresh, "Pow"), "On");
    EXPECT_EQ (valueText (*fresh, "LowCut"), "2000 CPS");
    EXPECT_EQ (valueText (*fresh, "HiCut"), "12 KCS");
    EXPECT_EQ (valueText (*fresh, "Z"), "600 Ohm");

    juce::MemoryBlock again;
    fresh->getStateInformation (again);
    // The comparison comes after the sine measurement, so it also shows that processing audio
    // leaves the saved state unchanged.
    EXPECT_EQ (again, state);
    fresh->releaseResources();
}

TEST_P (PluginBinary, hostChosenFactoryProgramApplies)
{
    juce::StringArray names;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        names.add (instance->getProgramName (i));

    // LV2 hosts order presets as they like; VST3 keeps the plug-in's order.
    if (juce::String (GetParam().name) == "VST3")
    {
        juce::StringArray programs;
        for (const auto& program : QLT::MQF9DParameters::programs)
            programs.add (program.name);
        EXPECT_EQ (names, programs);
    }
    else
        EXPECT_EQ (names.size(), (int) QLT::MQF9DParameters::programs.size());

    // The preset is found by name because its index depends on the format. The assertion stops the
    // test when the name is absent, where indexOf gives -1.
    const auto telephone = names.indexOf ("Telephone");
    ASSERT_GE (telephone, 0);

    instance->prepareToPlay (48000.0, 512);
    processSilence (*instance);
    // A baseline: 200 Hz passes at about 0 dB beforehand, so the loss measured after the program
    // change can be put down to the program.
    EXPECT_NEAR (sineGainDb (*instance, 200.0), 0.0, 0.1);

    // The program change is followed by a block and then by the message loop, so both the audio
    // side and the host's view of the parameters have caught up before they are compared.
    instance->setCurrentProgram (telephone);
    processSilence (*instance);
    dispatchMessages();

    // "LowCut" "1500 CPS", "HiCut" "1.5 KCS", as the network says, and as the host reads them.
    EXPECT_NEAR (sineGainDb (*instance, 200.0), network::responseDb (9, 0, 0, 200.0), 0.2);
    EXPECT_EQ (valueText (*instance, "LowCut"), "1500 CPS");
    EXPECT_EQ (valueText (*instance, "HiCut"), "1.5 KCS");
    instance->releaseResources();
}

TEST_P (PluginBinary, lowCutAttenuatesAsTheNetworkSays)
{
    findParameter (*instance, "LowCut")->setValueNotifyingHost (1.0f);
    instance->prepareToPlay (48000.0, 512);
    processSilence (*instance);

    // Index 10 of "LowCut" works out at roughly -21 dB at 1000 Hz in the network model, so a
    // filter that did nothing would miss the 0.2 dB tolerance by a wide margin.
    EXPECT_NEAR (sineGainDb (*instance, 1000.0), network::responseDb (10, 10, 0, 1000.0), 0.2);
    instance->releaseResources();
}

TEST_P (PluginBinary, bypassDelaysBySixteenSamples)
{
    instance->prepareToPlay (48000.0, 64);

    // A host bypasses through the plug-in's bypass parameter where it has one (LV2's "enabled" port).
    if (auto* bypass = instance->getBypassParameter())
        bypass->setValueNotifyingHost (1.0f);

    // 100 ms: the fade into the bypass takes 50.
    juce::AudioBuffer<float> buffer (2, 64);
    // 75 blocks of 64 are 4800 samples, or 100 ms at 48 kHz, twice the length of the fade.
    for (int block = 0; block < 75; ++block)
    {
        buffer.clear();
        process (*instance, buffer, true);
    }

    buffer.clear();
    // The two channels get pulses of different height at different places, so swapped or mixed
    // channels would show. Sample 0 has to come out at 16 and sample 5 at 21.
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 5, 0.5f);
    process (*instance, buffer, true);

    for (int n = 0; n < 64; ++n)
    {
        // Exact equality is intended: once the fade is over, the bypass must be a pure delay with
        // no trace of the filter and no rounding.
        EXPECT_EQ (buffer.getSample (0, n), n == 16 ? 1.0f : 0.0f) << n;
        EXPECT_EQ (buffer.getSample (1, n), n == 21 ? 0.5f : 0.0f) << n;
    }
    instance->releaseResources();
}

TEST_P (PluginBinary, hostBypassFadesInAndOutWithoutAClick)
{
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // One instance goes through every combination of rate, program and frequency, so repeated
    // preparation and release are exercised as well.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (int program = 0; program < instance->getNumPrograms(); ++program)
            for (const auto frequency : { 50.0, 1000.0, 10000.0 })
            {
                // Switched off before the preparation, so each combination starts from the
                // filtered signal whatever the last one left behind.
                bypass->setValueNotifyingHost (0.0f);
                instance->prepareToPlay (rate, 512);
                instance->setCurrentProgram (program);

                const auto steps =
                    test::measureBypass (*instance, rate, frequency,
                                         [bypass] (bool on) { bypass->setValueNotifyingHost (on ? 1.0f : 0.0f); });
                // The step while switching may exceed the larger of the two steady figures by 3 %.
                // With 0.010 settled and 0.012 dry, for example, the limit is 0.01236.
                const auto allowed = 1.03 * std::max (steps.settled, steps.dry);
                const auto where = juce::String (rate) + " Hz, " + instance->getProgramName (program) + ", "
                                   + juce::String (frequency) + " Hz sine";
                EXPECT_LE (steps.entering, allowed) << where;
                EXPECT_LE (steps.leaving, allowed) << where;
                EXPECT_TRUE (steps.delayedInputWhileBypassed) << where;
                instance->releaseResources();
            }
}

TEST_P (PluginBinary, aPrepareOneRoundingStepAwayKeepsTheSettings)
{
    findParameter (*instance, "LowCut")->setValueNotifyingHost (0.3f); // "100 CPS"
    instance->prepareToPlay (48000.0, 512);
    processSilence (*instance);
    instance->releaseResources();

    // The next double above 48000 differs by about 7e-12, so an exact comparison sees a new rate
    // although the sound is the same. The settings must survive that preparation.
    const auto rate = std::nextafter (48000.0, 49000.0);
    instance->prepareToPlay (rate, 512);
    EXPECT_NEAR (test::sineGainDb (*instance, rate, 100.0), network::responseDb (3, 10, 0, 100.0), 0.2);
    EXPECT_EQ (valueText (*instance, "LowCut"), "100 CPS");
    instance->releaseResources();
}

TEST_P (PluginBinary, aProgramChosenBeforeTheFirstBlockAppliesAndTheHostSeesIt)
{
    // Stays -1 when no program has the name, which the assertion below catches before the value is
    // used as an index.
    int telephone = -1;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        if (instance->getProgramName (i) == "Telephone")
            telephone = i;
    ASSERT_GE (telephone, 0);

    instance->setCurrentProgram (telephone);
    instance->prepareToPlay (48000.0, 512);
    // The measurement itself provides the first audio blocks here. No silent block comes before
    // it, so the program has to be in force from the start.
    EXPECT_NEAR (sineGainDb (*instance, 200.0), network::responseDb (9, 0, 0, 200.0), 0.2);

    dispatchMessages();
    EXPECT_EQ (valueText (*instance, "LowCut"), "1500 CPS");
    EXPECT_EQ (valueText (*instance, "HiCut"), "1.5 KCS");
    instance->releaseResources();
}

TEST_P (PluginBinary, aParameterChangedAfterAProgramInTheSameBlockStays)
{
    const auto programThenHighCutOff = [] (juce::AudioPluginInstance& p)
    {
        for (int i = 0; i < p.getNumPrograms(); ++i)
            if (p.getProgramName (i) == "Telephone")
                p.setCurrentProgram (i);

        // Contradicts the program on purpose: "Telephone" sets "HiCut" to "1.5 KCS", while 1.0 is
        // index 10, "Off". If the program were applied late, it would overwrite this value.
        findParameter (p, "HiCut")->setValueNotifyingHost (1.0f);
    };

    // From the message thread, as a host's editor does, and from its audio thread, as automation does.
    using Change = std::function<void (juce::AudioPluginInstance&)>;
    // The second entry joins its thread at once, so the changes are complete before the next
    // block. What differs is the calling thread and not the timing.
    const std::map<std::string, Change> threads {
        { "message thread", programThenHighCutOff },
        { "another thread", [&] (auto& p) { std::thread ([&] { programThenHighCutOff (p); }).join(); } },
    };

    for (const auto& [name, change] : threads)
    {
        // Each case needs an instance that has not seen the other's changes. It is already running
        // when the change arrives, and the parameters have been settled by a block and the message
        // loop.
        const auto fresh = GetParam().load();
        ASSERT_NE (fresh, nullptr);
        fresh->prepareToPlay (48000.0, 512);
        processSilence (*fresh);
        dispatchMessages();

        change (*fresh);
        processSilence (*fresh);
        dispatchMessages();

        EXPECT_EQ (valueText (*fresh, "LowCut"), "1500 CPS") << name;
        EXPECT_EQ (valueText (*fresh, "HiCut"), "Off") << name;
        EXPECT_NEAR (sineGainDb (*fresh, 1000.0), network::responseDb (9, 10, 0, 1000.0), 0.2) << name;
    }
}

TEST_P (PluginBinary, aRestoredStateSurvivesTheHostSelectingAnyProgramRightAfter)
{
    // The values select "100 CPS" and "6 KCS", indices 3 and 5, which must still be in force
    // whichever program is selected afterwards.
    const auto state = stateWith ({ { "LowCut", 0.3f }, { "HiCut", 0.5f } });

    // LV2 hosts number the presets in their own order: each program by its name.
    for (const auto* name : { "Default", "RemoveRumble", "Warmth", "Telephone" })
    {
        const auto fresh = freshInstance (
            [&] (auto& p)
            {
                // The program is selected directly after the restore, with no message loop in
                // between, so both requests may still be pending when the instance is prepared.
                p.setStateInformation (state.getData(), (int) state.getSize());

                for (int i = 0; i < p.getNumPrograms(); ++i)
                    if (p.getProgramName (i) == name)
                        p.setCurrentProgram (i);
            });
        ASSERT_NE (fresh, nullptr);

        EXPECT_EQ (valueText (*fresh, "LowCut"), "100 CPS") << name;
        EXPECT_EQ (valueText (*fresh, "HiCut"), "6 KCS") << name;
        EXPECT_NEAR (sineGainDb (*fresh, 100.0), network::responseDb (3, 5, 0, 100.0), 0.2) << name;
    }
}

// The saved "LowCut" and "HiCut" equal those of "Telephone", so "Z" is what tells the two apart:
// the state holds 600 Ohm, while the program is expected to sound like load 0. Reading "500 Ohm"
// afterwards would mean that the program had won.
TEST_P (PluginBinary, aRestoredStateWinsOverProgramsTheHostSelectsAroundIt)
{
    // Saved as a user leaves it after choosing "Telephone" and then 600 Ohm.
    const auto state = stateWith ({ { "LowCut", 0.9f }, { "HiCut", 0.0f }, { "Z", 1.0f } });
    using Call = std::function<void (juce::AudioPluginInstance&)>;

    const auto chooseTelephone = [] (juce::AudioPluginInstance& p)
    {
        for (int i = 0; i < p.getNumPrograms(); ++i)
            if (p.getProgramName (i) == "Telephone")
                p.setCurrentProgram (i);
    };
    // A host's message loop runs between its calls; wrappers hand program changes to it.
    const auto telephone = [&] (juce::AudioPluginInstance& p)
    {
        chooseTelephone (p);
        dispatchMessages();
    };
    // Only the program change runs on the other thread. It is joined first, and the message loop
    // then runs on the calling thread, where anything handed over is carried out.
    const auto telephoneFromAnotherThread = [&] (juce::AudioPluginInstance& p)
    {
        std::thread ([&] { chooseTelephone (p); }).join();
        dispatchMessages();
    };
    const auto restore = [&] (juce::AudioPluginInstance& p)
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
        dispatchMessages();
    };

    // Each entry is a sequence of host calls played into a new instance before it is prepared. The
    // expected result is the same for all of them, so a new order needs just another row.
    const std::map<std::string, std::vector<Call>> orders {
        { "program before the restore", { telephone, restore } },
        { "program after the restore", { restore, telephone } },
        { "program before and after the restore", { telephone, restore, telephone } },
        { "program twice after the restore", { restore, telephone, telephone } },
        { "program before the restore and from another thread after it",
          { telephone, restore, telephoneFromAnotherThread } },
    };

    for (const auto& [name, calls] : orders)
    {
        const auto fresh = freshInstance (
            [&] (auto& p)
            {
                for (const auto& call : calls)
                    call (p);
            });
        ASSERT_NE (fresh, nullptr);

        EXPECT_EQ (valueText (*fresh, "LowCut"), "1500 CPS") << name;
        EXPECT_EQ (valueText (*fresh, "HiCut"), "1.5 KCS") << name;
        EXPECT_EQ (valueText (*fresh, "Z"), "600 Ohm") << name;
        EXPECT_NEAR (sineGainDb (*fresh, 1000.0), network::responseDb (9, 0, 1, 1000.0), 0.2) << name;
    }
}

TEST_P (PluginBinary, aBlockLongerThanPreparedGivesTheOutputOfPreparedBlocks)
{
    // A second instance with identical settings serves as the yardstick. Both keep running across
    // the three sizes, so they must receive the same samples in the same order or their filter
    // histories would drift apart.
    const auto reference = GetParam().load();
    ASSERT_NE (reference, nullptr);

    for (auto* p : { instance.get(), reference.get() })
    {
        findParameter (*p, "LowCut")->setValueNotifyingHost (0.5f);
        findParameter (*p, "HiCut")->setValueNotifyingHost (0.3f);
        p->prepareToPlay (48000.0, 512);
    }

    std::mt19937 random (29);
    std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);

    for (const auto size : { 513, 1024, 65536 })
    {
        juce::AudioBuffer<float> whole (2, size);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < size; ++n)
                whole.setSample (c, n, fullScale (random));

        // The copy has to be made before the long block is processed, because processing
        // overwrites the buffer in place.
        juce::AudioBuffer<float> inPieces (whole);
        process (*instance, whole);

        for (int start = 0; start < size; start += 512)
        {
            // The piece refers to the samples of the copy without owning them, so the results land
            // back in it. The last piece may be shorter: 513 samples become blocks of 512 and 1.
            juce::AudioBuffer<float> piece (inPieces.getArrayOfWritePointers(), 2, start, std::min (512, size - start));
            process (*reference, piece);
        }

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < size; ++n)
                ASSERT_NEAR (whole.getSample (c, n), inPieces.getSample (c, n), 1e-6f)
                    << "a block of " << size << ", channel " << c << ", sample " << n;
    }
}

TEST_P (PluginBinary, aSampleThatIsNoNumberLeavesNothingButSilence)
{
    struct Path
    {
        const char* name;
        float power;
        bool bypassed;
    };

    // The same input with silence where the bad samples are gives the same output, sample for sample.
    for (const auto& path :
         { Path { "filtered", 1.0f, false }, { "power off", 0.0f, false }, { "bypassed", 1.0f, true } })
    {
        std::vector<juce::AudioBuffer<float>> outputs;

        // The damaged run is stored first and the run with silence second. Each uses its own
        // instance, so the filter history of one cannot reach the other.
        for (const auto withBadSamples : { true, false })
        {
            const auto plugin = GetParam().load();
            ASSERT_NE (plugin, nullptr);
            findParameter (*plugin, "LowCut")->setValueNotifyingHost (0.5f);
            findParameter (*plugin, "Pow")->setValueNotifyingHost (path.power);
            if (auto* bypass = plugin->getBypassParameter())
                bypass->setValueNotifyingHost (path.bypassed ? 1.0f : 0.0f);
            plugin->prepareToPlay (48000.0, 512);

            juce::AudioBuffer<float> buffer (2, 512);
            // Ten blocks of 512 are about 107 ms at 48 kHz, longer than the 50 ms bypass fade.
            for (int block = 0; block < 10; ++block) // the fades settle
            {
                buffer.clear();
                process (*plugin, buffer, path.bypassed);
            }

            for (int n = 0; n < 512; ++n)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, n, 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * n / 48000.0));

            const float bad[] = { std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY };
            // A quiet NaN and the two infinities go to samples 100, 250 and 400 of the first
            // channel. The second stays intact, which shows whether the damage spreads across
            // channels.
            for (int i = 0; i < 3; ++i)
                buffer.setSample (0, 100 + 150 * i, withBadSamples ? bad[i] : 0.0f);

            process (*plugin, buffer, path.bypassed);
            outputs.push_back (buffer);
        }

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                ASSERT_EQ (outputs[0].getSample (c, n), outputs[1].getSample (c, n))
                    << path.name << ", channel " << c << ", sample " << n;
    }
}

// The generator supplies the name suffix, which GoogleTest requires to be unique and made of plain
// characters, as "VST3" and "LV2" are.
INSTANTIATE_TEST_SUITE_P (Built, PluginBinary, testing::Values (Format { "VST3", loadVst3 }, Format { "LV2", loadLv2 }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// What strict validators do to a plug-in.
namespace
{
// Running totals over processed audio: finite turns false at the first bad sample and stays so,
// and peak is the largest magnitude in either channel.
struct Output
{
    bool finite = true;
    float peak = 0.0f;
};

/** Processes full-scale noise in blocks of the given sizes, cycling through them. */
Output processNoise (juce::AudioPluginInstance& instance, const std::vector<int>& blockSizes, int totalSamples,
                     std::mt19937& random, const std::function<void()>& beforeEachBlock = {})
{
    std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);
    Output output;
    size_t next = 0;

    // The last block is not shortened, so the total is rounded up: 100 samples in blocks of 64
    // process 128. The list must not be empty and must hold positive sizes, or the loop could not
    // work or end.
    for (int done = 0; done < totalSamples;)
    {
        const auto size = blockSizes[next++ % blockSizes.size()];
        juce::AudioBuffer<float> buffer (2, size);

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < size; ++n)
                buffer.setSample (c, n, fullScale (random));

        // Calling an empty std::function throws, so the default argument needs this check. The
        // callback runs after the noise is drawn, which matters for repeatability when it uses the
        // same generator.
        if (beforeEachBlock)
            beforeEachBlock();

        process (instance, buffer);

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < size; ++n)
            {
                const auto y = buffer.getSample (c, n);
                output.finite = output.finite && std::isfinite (y);
                // A NaN leaves the peak as it was, because the comparison in std::max is false for
                // it. The finite flag is therefore needed beside the peak.
                output.peak = std::max (output.peak, std::abs (y));
            }

        done += size;
    }

    return output;
}
} // namespace

TEST_P (PluginBinary, processesEveryRateAndBlockSizeWithFiniteOutput)
{
    // Blocks beyond the prepared maximum too: the formats forbid them, but a host that sends them
    // must not bring the plug-in down.
    const auto maximum = 1024;
    // A fixed seed makes the sizes and the noise the same on each run. The varying sizes lie
    // between 1 and 3000, so some exceed the prepared 1024.
    std::mt19937 random (5);
    std::vector<int> varying;
    for (int i = 0; i < 40; ++i)
        varying.push_back (1 + (int) (random() % 3000));

    // Prepared again at each rate without a release in between, as some hosts do.
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        instance->prepareToPlay (rate, maximum);

        for (const auto& sizes : { std::vector<int> { 1 }, { 64 }, { 512 }, { 1024 }, { 8192 }, varying })
        {
            // A tenth of a second plus one block, so that large sizes run more than once: at 44100
            // Hz, 4410 + 8192 samples make two blocks of 8192.
            const auto output = processNoise (*instance, sizes, (int) (0.1 * rate) + sizes[0], random);
            EXPECT_TRUE (output.finite) << rate << " Hz, blocks of " << sizes[0];
            // The input is full scale, so this allows four times that for filter overshoot while
            // still catching a filter that runs away.
            EXPECT_LT (output.peak, 4.0f) << rate << " Hz, blocks of " << sizes[0];
        }

        dispatchMessages();
        EXPECT_EQ (instance->getLatencySamples(), 16) << rate;
    }

    instance->releaseResources();
}

// A rate no host should send, after a good one: the signal passes dry, delayed by 16 samples, and
// the plug-in neither grows nor hangs; a good rate then filters again.
TEST_P (PluginBinary, aRateItIsNotDesignedForPassesTheSignalDryAndAGoodOneFiltersAgain)
{
    findParameter (*instance, "LowCut")->setValueNotifyingHost (0.9f); // 1500 CPS
    instance->prepareToPlay (48000.0, 512);
    processSilence (*instance);
    // JUCE's LV2 host makes a new instance for each preparation, with the state of the last one.
    dispatchMessages();

    // At 48 kHz, 0.05 radians per sample is about 382 Hz, well below the 1500 CPS low cut. The one
    // signal can thus tell a dry path from a filtered one.
    const auto runSine = [&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                buffer.setSample (c, n, 0.5f * (float) std::sin (0.05 * n));
        process (*instance, buffer);
        return buffer;
    };

    for (const auto rate : { 0.0, -48000.0, std::nan (""), (double) INFINITY, 1.0, 7999.0, 768001.0, 1e9 })
    {
        instance->prepareToPlay (rate, 512);
        processSilence (*instance);
        const auto output = runSine();

        // The first 16 output samples belong to the silent block before, so the comparison starts
        // after them. It is exact, because a dry path must not alter a sample.
        for (int n = 16; n < 512; ++n)
            ASSERT_EQ (output.getSample (0, n), 0.5f * (float) std::sin (0.05 * (n - 16))) << rate << " Hz, " << n;

        instance->prepareToPlay (48000.0, 512);
        // 4800 samples in one call are 100 ms, longer than the prepared 512, so this step also
        // relies on overlong blocks being handled.
        processSilence (*instance, 4800);
        // Only the second half is measured, after the onset of the sine has died down. The limit
        // of 0.1 is a fifth of the input's 0.5.
        EXPECT_LT (runSine().getMagnitude (0, 256, 256), 0.1f) << "1500 CPS after " << rate << " Hz";
    }

    instance->releaseResources();
}

TEST_P (PluginBinary, thousandsOfRandomParameterValuesKeepTheOutputFiniteAndBounded)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    instance->prepareToPlay (48000.0, 256);

    // The five sizes add up to 370, so 48000 samples take 649 blocks. With four parameters changed
    // before each, that is 2596 values, and many arrive while an earlier change is still being
    // worked in.
    const auto output =
        processNoise (*instance, { 16, 64, 1, 256, 33 }, 48000, random,
                      [&]
                      {
                          for (auto* parameter : instance->getParameters())
                              if (parameter != instance->getBypassParameter() && parameter->getName (100) != "Program")
                                  parameter->setValueNotifyingHost (normalised (random));
                      });

    EXPECT_TRUE (output.finite);
    EXPECT_LT (output.peak, 4.0f);
    dispatchMessages();
    EXPECT_EQ (instance->getLatencySamples(), 16);
    instance->releaseResources();
}

TEST (Vst3Binary, aStateWhosePrivateTrailerClaimsMoreThanTheBlockRestoresWhatItCarries)
{
    const auto saved = loadVst3();
    ASSERT_NE (saved, nullptr);
    findParameter (*saved, "Z")->setValueNotifyingHost (1.0f);
    saved->prepareToPlay (48000.0, 512);
    processSilence (*saved);

    // JUCE's hosting wraps the plug-in's own block (base64, under "IComponent") in XML of its own.
    juce::MemoryBlock hostState;
    saved->getStateInformation (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (component->getAllSubText()));

    // The block ends with eight zero bytes, the private data, its size (64 bits) and "JUCEPrivateData".
    const auto identifierSize = std::strlen ("JUCEPrivateData");
    // Guards the unsigned subtractions below, which would wrap round to huge values for a block
    // shorter than its own trailer.
    ASSERT_GT (block.getSize(), identifierSize + 16);
    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_EQ (std::string (bytes + block.getSize() - identifierSize, identifierSize), "JUCEPrivateData");
    const auto sizeAt = block.getSize() - identifierSize - 8;
    // What remains after the identifier, the eight zero bytes and the eight size bytes. A block of
    // 100 bytes would leave 69 at most, so the first claim tried would be 70.
    const auto largestThatFits = (uint64_t) (block.getSize() - identifierSize - 16);

    // The claims run from one byte too many to the largest 64-bit value, where adding anything to
    // the size would overflow.
    for (const auto claimed : { largestThatFits + 1, (uint64_t) block.getSize(), (uint64_t) 1 << 62, ~(uint64_t) 0 })
    {
        auto damaged = block;
        // Writes the claim byte by byte with the lowest first, so the stored order does not depend
        // on the machine. Only these eight bytes change, and each round starts from the intact
        // block.
        for (size_t i = 0; i < 8; ++i)
            damaged[sizeAt + i] = (char) ((claimed >> (8 * i)) & 0xff);

        // The XML tree is reused, so the text of the previous round has to go before the new block
        // is added.
        component->deleteAllTextElements();
        component->addTextElement (damaged.toBase64Encoding());
        juce::MemoryBlock damagedState;
        juce::AudioProcessor::copyXmlToBinary (*xml, damagedState);

        const auto fresh = loadVst3();
        ASSERT_NE (fresh, nullptr);
        fresh->setStateInformation (damagedState.getData(), (int) damagedState.getSize());
        dispatchMessages();
        EXPECT_EQ (valueText (*fresh, "Z"), "600 Ohm") << "a trailer claiming " << claimed << " bytes";
    }
}

TEST_P (PluginBinary, stateSetFromABackgroundThreadApplies)
{
    const auto state = stateWith ({ { "LowCut", 1.0f } });
    const auto fresh = freshInstance (
        [&] (auto& p)
        {
            // The message thread keeps running meanwhile, as in a host; wrappers may hand work to it.
            std::atomic<bool> done { false };
            std::thread background (
                [&]
                {
                    p.setStateInformation (state.getData(), (int) state.getSize());
                    done = true;
                });

            // Joining straight away could deadlock if the restoring thread waits for the message
            // thread. The loop keeps messages moving until the flag is set, and gives up after 500
            // rounds.
            for (int i = 0; i < 500 && ! done; ++i)
                test::dispatchMessages (10);

            background.join();
        });
    ASSERT_NE (fresh, nullptr);

    EXPECT_NEAR (sineGainDb (*fresh, 1000.0), network::responseDb (10, 10, 0, 1000.0), 0.2);
}

TEST_P (PluginBinary, editorOpensAndClosesWhileAudioRuns)
{
    SKIP_WITHOUT_DISPLAY();
    instance->prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    Output output;

    std::thread audio (
        [&]
        {
            std::mt19937 random (3);
            // The flag is atomic because the two threads share it. The result is plain data: this
            // thread alone writes it, and the test reads it after the join.
            while (running)
            {
                const auto o = processNoise (*instance, { 256 }, 256, random);
                output.finite = output.finite && o.finite;
            }
        });

    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        // Not a fatal assertion, since returning here would destroy a thread that is still
        // joinable, which terminates the process.
        EXPECT_NE (editor, nullptr);
        dispatchMessages();
    }

    running = false;
    audio.join();
    EXPECT_TRUE (output.finite);
    instance->releaseResources();
}

TEST_P (PluginBinary, theEditorOpensAtTheChosenGuiSizeAndTellsTheHost)
{
    SKIP_WITHOUT_DISPLAY();
    juce::TemporaryFile config;
    // The temporary path is used as a folder and stands in for the user's configuration folder, so
    // the test leaves the real settings alone.
    const auto settings = config.getFile().getChildFile ("QueltAudio/settings.json");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    setenv ("XDG_CONFIG_HOME", config.getFile().getFullPathName().toRawUTF8(), 1);

    for (const auto& [word, scale] : { std::pair { "xl", 1.5 }, { "m", 1.0 }, { "xxl", 2.0 } })
    {
        // The file is rewritten before each editor is created, because the size is expected to be
        // taken up when the editor opens. "xl" should give 1920 by 399 and "xxl" 2560 by 532.
        ASSERT_TRUE (settings.replaceWithText (juce::String ("{\"gui_size\": \"") + word + "\"}"));
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        dispatchMessages();

        // The panel, 1280 by 266 at 100 %, whole in the host's window.
        EXPECT_NEAR (editor->getWidth(), 1280 * scale, 2.0) << word;
        EXPECT_NEAR (editor->getHeight(), 266 * scale, 2.0) << word;
    }

    // The variable belongs to the whole process, so it is removed before later tests run. The
    // folder is then deleted with its contents.
    unsetenv ("XDG_CONFIG_HOME");
    config.getFile().deleteRecursively();
}
