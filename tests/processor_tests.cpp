/*
 * Pins down the processor as a host meets it: identity, bus layouts, parameters, latency, bypass
 * and teardown. Each test builds its own processor, and loops build a fresh one per case where a
 * case would leave state behind. To see what reaches the DSP, a test installs a recording DSP
 * before prepareToPlay, sets normalised parameter values, runs a block and compares the log. Tests
 * of the sound send tones or impulses through the processor and compare the result with a
 * reference response or with exact samples.
 */
#include "MQF9DDsp.h"
#include "audio_checks.h"
#include "network.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

using test::makeProcessor;
using test::valueText;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Puts one bus on each side. A disabled set still counts as a bus, with zero channels, so the
// disabled cases test the channel rule and not the number of buses.
Layout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// The cast to a reference throws std::bad_cast if the parameter is of another type, so such a
// change fails the test instead of reading through a null pointer.
juce::StringArray choiceTexts (QLT::BaseProcessor& processor, const juce::String& id)
{
    return dynamic_cast<juce::AudioParameterChoice&> (test::parameter (processor, id)).choices;
}
} // namespace

TEST (Processor, describesItselfAsTheProduct)
{
    auto processor = makeProcessor();

    EXPECT_EQ (processor->getName(), "MQF-9D");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_TRUE (processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor->getParameters().size(), 4);
    // Valid program numbers therefore run from 0 to 3, which the clamping tests for programs rely
    // on.
    EXPECT_EQ (processor->getNumPrograms(), 4);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
    EXPECT_STREQ (JucePlugin_Manufacturer, "Quelt Audio");
    EXPECT_STREQ (JucePlugin_VersionString, "3.0.0");
    EXPECT_EQ (QLT_BUILD_NUMBER, 336);
}

TEST (Processor, acceptsOnlyTheSameOneOrTwoChannelSetOnBothSides)
{
    auto processor = makeProcessor();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    // Has two channels like stereo but is a different set. It is accepted against itself and
    // refused against stereo, so the rule compares channel sets and not just channel counts.
    const auto discrete2 = juce::AudioChannelSet::discreteChannels (2);
    const auto surround = juce::AudioChannelSet::create5point1();
    const auto disabled = juce::AudioChannelSet::disabled();

    const struct
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    } cases[] = {
        { mono, mono, true },         { stereo, stereo, true },      { discrete2, discrete2, true },
        { mono, stereo, false },      { stereo, mono, false },       { disabled, stereo, false },
        { stereo, disabled, false },  { disabled, disabled, false }, { surround, surround, false },
        { stereo, discrete2, false }, { discrete2, stereo, false },
    };

    // The check only asks and leaves the current layout as it is, so one processor can serve the
    // whole table.
    for (const auto& c : cases)
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, offersFourChoiceParametersWithTheirTextsAndDefaults)
{
    auto processor = makeProcessor();

    // The order matters as much as the names: the position here is the index that
    // setParameterValue takes and that the DSP receives, so 0 is Pow, 1 LowCut, 2 HiCut and 3 Z.
    const juce::StringArray expectedIds { "Pow", "LowCut", "HiCut", "Z" };
    for (int i = 0; i < expectedIds.size(); ++i)
    {
        EXPECT_EQ (processor->parameterIds[(size_t) i], expectedIds[i]);
        const auto& p = test::parameter (*processor, expectedIds[i]);
        EXPECT_EQ (p.getName (100), expectedIds[i]);
        EXPECT_EQ (p.paramID, expectedIds[i]);
        EXPECT_EQ (p.getLabel(), "");
        EXPECT_TRUE (p.isDiscrete());
        EXPECT_TRUE (p.isAutomatable());
    }

    // Written out once more on purpose: these texts are what hosts show and automate, so a change
    // to them is a change of the plug-in's contract with every saved session.
    EXPECT_EQ (choiceTexts (*processor, "Pow"), juce::StringArray ({ "Off", "On" }));
    EXPECT_EQ (choiceTexts (*processor, "LowCut"),
               juce::StringArray ({ "Off", "50 CPS", "80 CPS", "100 CPS", "150 CPS", "250 CPS", "500 CPS", "750 CPS",
                                    "1000 CPS", "1500 CPS", "2000 CPS" }));
    EXPECT_EQ (choiceTexts (*processor, "HiCut"),
               juce::StringArray ({ "1.5 KCS", "2 KCS", "3 KCS", "4 KCS", "5 KCS", "6 KCS", "8 KCS", "10 KCS", "12 KCS",
                                    "15 KCS", "Off" }));
    EXPECT_EQ (choiceTexts (*processor, "Z"), juce::StringArray ({ "500 Ohm", "600 Ohm" }));

    EXPECT_EQ (valueText (*processor, "Pow"), "On");
    EXPECT_EQ (valueText (*processor, "LowCut"), "Off");
    EXPECT_EQ (valueText (*processor, "HiCut"), "Off");
    EXPECT_EQ (valueText (*processor, "Z"), "500 Ohm");
    // "Off" counts as a step. With 11 choices, neighbours in LowCut lie 1/10 apart in normalised
    // form, which is why 0.3 selects index 3 in the tests below.
    EXPECT_EQ (test::parameter (*processor, "LowCut").getNumSteps(), 11);
    EXPECT_EQ (test::parameter (*processor, "Z").getNumSteps(), 2);
}

TEST (Processor, mapsNormalisedValuesToChoicesAndPlainValues)
{
    const struct
    {
        const char* id;
        float normalised;
        const char* text;
        float plain;
    } cases[] = {
        { "LowCut", 0.3f, "100 CPS", 3.0f }, { "LowCut", -0.5f, "Off", 0.0f }, { "HiCut", 0.94f, "15 KCS", 9.0f },
        { "HiCut", 0.96f, "Off", 10.0f },    { "HiCut", 1.7f, "Off", 10.0f },  { "HiCut", 0.5f, "6 KCS", 5.0f },
        { "Pow", 0.4f, "Off", 0.0f },        { "Pow", 0.6f, "On", 1.0f },      { "Z", 1.0f, "600 Ohm", 1.0f },
    };

    for (const auto& c : cases)
    {
        // Starting from the defaults keeps a value left by the previous case from making a call
        // without effect look right.
        auto processor = makeProcessor();
        auto& p = test::parameter (*processor, c.id);
        p.setValueNotifyingHost (c.normalised);

        EXPECT_EQ (valueText (*processor, c.id), c.text) << c.id << " " << c.normalised;
        EXPECT_EQ (processor->valueTreeState.getRawParameterValue (c.id)->load(), c.plain) << c.id;
        // Goes the other way, from text to normalised value: "100 CPS" is plain value 3, which is
        // 3/10 = 0.3. The comparison allows for float rounding, unlike the exact one on the plain
        // value.
        EXPECT_FLOAT_EQ (p.getValueForText (c.text), p.convertTo0to1 (c.plain)) << c.text;
    }
}

TEST (Processor, deliversChangedValuesToTheDspAtTheNextBlockOnly)
{
    auto processor = makeProcessor();
    auto& dsp = test::installRecordingDsp (*processor);
    processor->prepareToPlay (48000.0, 64);

    test::processBlock (*processor);
    EXPECT_TRUE (dsp.changes.empty()) << "defaults must not be re-sent";

    test::parameter (*processor, "LowCut").setValueNotifyingHost (0.3f);
    test::parameter (*processor, "Pow").setValueNotifyingHost (0.4f);
    // Z goes up and back between two blocks. What counts is the value at the next block against
    // the one the DSP already has, so index 3 must not appear in the log.
    test::parameter (*processor, "Z").setValueNotifyingHost (1.0f);
    test::parameter (*processor, "Z").setValueNotifyingHost (0.0f);
    EXPECT_TRUE (dsp.changes.empty()) << "nothing reaches the DSP between blocks";

    // A double-precision block collects pending changes just as a float one does, and the float
    // block further down then finds nothing left to send.
    test::processBlock<double> (*processor);
    using Change = std::pair<int, float>;
    // Changes arrive in index order and as plain values, although LowCut was set before Pow: 0.4
    // rounds to 0 for Pow and 0.3 becomes 3 for LowCut.
    EXPECT_EQ (dsp.changes, (std::vector<Change> { { 0, 0.0f }, { 1, 3.0f } }));
    EXPECT_EQ (dsp.doubleBlocks, 1);

    dsp.changes.clear();
    test::processBlock (*processor);
    EXPECT_TRUE (dsp.changes.empty());
}

TEST (Processor, resendsEveryParameterAfterAChangedFormatOnly)
{
    auto processor = makeProcessor();
    auto& dsp = test::installRecordingDsp (*processor);
    using Change = std::pair<int, float>;
    // The defaults as index and plain value: Pow "On", LowCut "Off" at its first choice, HiCut
    // "Off" at its last, Z "500 Ohm".
    const std::vector<Change> all { { 0, 1.0f }, { 1, 0.0f }, { 2, 10.0f }, { 3, 0.0f } };

    processor->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (processor->forceParameterUpdate.load());
    EXPECT_TRUE (processor->ignoreNextProgramChange.load());
    test::processBlock (*processor);
    EXPECT_TRUE (dsp.changes.empty());

    processor->prepareToPlay (48000.0, 512);
    test::processBlock (*processor);
    EXPECT_TRUE (dsp.changes.empty()) << "unchanged format";

    // The steps build on one another, so each differs from the format before it in one property
    // alone: first the rate, then the block size, then the channel count. Reordering them would
    // mix the causes.
    const std::function<void()> changes[] = {
        [&] { processor->prepareToPlay (44100.0, 512); },
        [&] { processor->prepareToPlay (44100.0, 256); },
        [&]
        {
            processor->setBusesLayout (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
            processor->prepareToPlay (44100.0, 256);
        },
    };

    for (const auto& change : changes)
    {
        dsp.changes.clear();
        change();
        test::processBlock (*processor);
        EXPECT_EQ (dsp.changes, all);

        // The resend happens once. A second block in the same format must send nothing.
        dsp.changes.clear();
        test::processBlock (*processor);
        EXPECT_TRUE (dsp.changes.empty());
    }

    // Two prepares before the loop and three inside it: the DSP is prepared even when the format
    // is unchanged, only the parameters are not sent again. The assertion also guards the calls to
    // back() below.
    ASSERT_EQ (dsp.prepares.size(), 5u);
    EXPECT_EQ (dsp.prepares.back().rate, 44100.0);
    EXPECT_EQ (dsp.prepares.back().block, 256);
    EXPECT_EQ (dsp.prepares.back().inputs, 1);
    EXPECT_EQ (dsp.prepares.back().outputs, 1);
    EXPECT_EQ (processor->lastSampleRate.load(), 44100.0);
    EXPECT_EQ (processor->lastBlockSize.load(), 256);
    EXPECT_EQ (processor->lastNumInputChannels.load(), 1);
}

TEST (Processor, reportsTheDspLatencyAfterPrepareAndNotifiesOnlyOnChange)
{
    // Counts only notices that carry a latency change, and counts them instead of setting a flag
    // so that a repeated notice shows up.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
        int latencyChanges = 0;
    } listener;

    auto processor = makeProcessor();
    processor->addListener (&listener);
    EXPECT_EQ (processor->getLatencySamples(), 0);

    processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor->getLatencySamples(), 16);
    // The latency is a number of samples and stays 16 at double the rate. The value is unchanged,
    // so the listener must hear nothing new.
    processor->prepareToPlay (96000.0, 512);
    EXPECT_EQ (processor->getLatencySamples(), 16);
    EXPECT_EQ (listener.latencyChanges, 1);
    processor->removeListener (&listener);
}

TEST (Processor, setParameterValueIsOneGesture)
{
    // Writes the callbacks into one list in the order they arrive, so a single comparison checks
    // their order, their number and the index they carry.
    struct GestureListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            events.add ("value " + juce::String (index));
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            events.add ("begin " + juce::String (index));
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            events.add ("end " + juce::String (index));
        }
        juce::StringArray events;
    } listener;

    auto processor = makeProcessor();
    processor->addListener (&listener);
    // Index 2 is HiCut, and 0.5 of its last index 10 is 5, "6 KCS".
    processor->setParameterValue (2, 0.5f);
    processor->removeListener (&listener);

    EXPECT_EQ (valueText (*processor, "HiCut"), "6 KCS");
    const auto hiCutIndex = test::parameter (*processor, "HiCut").getParameterIndex();
    const auto id = juce::String (hiCutIndex);
    EXPECT_EQ (listener.events.joinIntoString (", "), "begin " + id + ", value " + id + ", end " + id);
}

TEST (Processor, bypassDelaysEveryChannelBySixteenSamples)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<double> buffer (2, 64);
    juce::MidiBuffer midi;

    // 60 ms: the fade into the bypass takes 50.
    for (int block = 0; block < 45; ++block)
    {
        // Bypass works in place, so without clearing, the output of one block would be the input
        // of the next. At 48 kHz the 50 ms fade lasts 2400 samples, or 37.5 blocks; 45 blocks give
        // 2880.
        buffer.clear();
        processor->processBlockBypassed (buffer, midi);
    }

    buffer.clear();
    buffer.setSample (0, 0, 1.0);
    // Position, size and sign differ from the first channel, so swapped channels or a shared delay
    // line would show. The impulses belong at 0 + 16 and 3 + 16.
    buffer.setSample (1, 3, -0.5);
    processor->processBlockBypassed (buffer, midi);

    for (int n = 0; n < 64; ++n)
    {
        EXPECT_EQ (buffer.getSample (0, n), n == 16 ? 1.0 : 0.0) << n;
        EXPECT_EQ (buffer.getSample (1, n), n == 19 ? -0.5 : 0.0) << n;
    }

    EXPECT_TRUE (processor->ignoreNextProgramChange.load()) << "bypassed blocks do not count as processed";
}

TEST (Processor, hostBypassFadesInAndOutWithoutAClick)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (int program = 0; program < (int) QLT::MQF9DParameters::programs.size(); ++program)
            for (const auto frequency : { 50.0, 1000.0, 10000.0 })
            {
                auto processor = makeProcessor();
                processor->prepareToPlay (rate, 512);
                // Until a block has been processed, selecting the program that is already current
                // is ignored, which would affect program 0 here.
                test::processBlock (*processor);
                processor->setCurrentProgram (program);

                const auto steps = test::measureBypass (*processor, rate, frequency);
                // The limit comes from the same run, 3 percent above the larger of the two
                // reference steps, so it follows the tone, rate and program instead of being one
                // fixed number.
                const auto allowed = 1.03 * std::max (steps.settled, steps.dry);
                const auto where = juce::String (rate) + " Hz, " + processor->getProgramName (program) + ", "
                                   + juce::String (frequency) + " Hz sine";
                EXPECT_LE (steps.entering, allowed) << where;
                EXPECT_LE (steps.leaving, allowed) << where;
                EXPECT_TRUE (steps.delayedInputWhileBypassed) << where;
            }
}

// An unchanged format brings no resend of the parameters, so the DSP has to keep its filter
// through the prepare. A changed rate needs the filter worked out anew. The measured gain must be
// right either way.
TEST (Processor, everyPrepareKeepsTheFilterTheParametersSay)
{
    const struct
    {
        const char* name;
        double rate;
        int block;
        juce::AudioChannelSet channels;
    } prepares[] = {
        { "same format", 48000.0, 512, juce::AudioChannelSet::stereo() },
        { "one rounding step away", std::nextafter (48000.0, 49000.0), 512, juce::AudioChannelSet::stereo() },
        { "another rate", 96000.0, 512, juce::AudioChannelSet::stereo() },
        { "another block size", 48000.0, 128, juce::AudioChannelSet::stereo() },
        { "mono", 48000.0, 512, juce::AudioChannelSet::mono() },
    };

    for (const auto& p : prepares)
    {
        auto processor = makeProcessor();
        processor->setParameterValue (1, 0.3f); // "100 CPS"
        processor->prepareToPlay (48000.0, 512);
        test::processBlock (*processor);

        // The layout has to be in place before the prepare, which takes the channel count from it.
        processor->setBusesLayout (layout (p.channels, p.channels));
        processor->prepareToPlay (p.rate, p.block);
        // The expected gain is given by choice index: LowCut 3, HiCut 10 for "Off" and Z 0, at the
        // 100 Hz of the test tone.
        EXPECT_NEAR (test::sineGainDb (*processor, p.rate, 100.0, p.channels.size()),
                     network::responseDb (3, 10, 0, 100.0), 0.1)
            << p.name;
    }
}

TEST (Processor, aBufferWithFewerChannelsThanPreparedProcessesThoseItHas)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    // Set after the prepare, so the value reaches the DSP with the first block of the measurement,
    // which has one channel although two were prepared.
    processor->setParameterValue (1, 0.3f); // "100 CPS"
    EXPECT_NEAR (test::sineGainDb (*processor, 48000.0, 100.0, 1), network::responseDb (3, 10, 0, 100.0), 0.1);
}

TEST (Processor, bypassWithoutLatencyClearsOutputsThatHaveNoInput)
{
    // A processor with one input and two outputs, so that the bypass has an output to clear.
    struct Widening : QLT::BaseProcessor
    {
        // Leaves this processor without parameters, since only the bypass path is under test.
        void createParameters() override {}
        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            return layouts.getMainInputChannels() == 1 && layouts.getMainOutputChannels() == 2;
        }
    } processor;
    auto& dsp = test::installRecordingDsp (processor, 0);
    ASSERT_TRUE (processor.setBusesLayout (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    processor.prepareToPlay (48000.0, 8);

    juce::AudioBuffer<float> buffer (2, 8);
    // Fills the output channel too, with values from 1 up, so a zero there afterwards can only
    // come from clearing.
    for (int n = 0; n < 8; ++n)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, n, (float) (n + 1));
    juce::MidiBuffer midi;
    processor.processBlockBypassed (buffer, midi);

    // With no latency to make up for, the processor handles the bypass itself and does not call
    // the DSP.
    EXPECT_EQ (dsp.bypassedBlocks, 0);
    for (int n = 0; n < 8; ++n)
    {
        EXPECT_EQ (buffer.getSample (0, n), (float) (n + 1)) << "the input passes";
        EXPECT_EQ (buffer.getSample (1, n), 0.0f) << "the output without an input is silent";
    }
}

TEST (Processor, theDspGoesBeforeTheStateItWasBuiltAgainst)
{
    // Reads the processor's parameters and state as it goes; under AddressSanitizer a DSP object
    // destroyed after them is a use after free.
    struct Reading : QLT::MQF9DDsp
    {
        Reading (QLT::BaseProcessor* owner, float& power, juce::String& type)
            : MQF9DDsp (owner),
              lastPower (power),
              stateType (type)
        {
        }
        // Reaches the processor through the pointer inherited from the DSP base, so the parameters
        // and the state tree must still exist when this body runs.
        ~Reading() override
        {
            lastPower = processor->rawParameterValues[QLT::MQF9DParameters::pow]->load();
            stateType = processor->valueTreeState.state.getType().toString();
        }
        // References to variables of the test, because the object is gone by the time the results
        // are read.
        float& lastPower;
        juce::String& stateType;
    };

    // Pow is only ever 0 or 1, so -1 would show that the destructor never ran.
    float lastPower = -1.0f;
    juce::String stateType;
    {
        auto processor = makeProcessor();
        processor->dsp = std::unique_ptr<QLT::BaseDsp> (new Reading (processor.get(), lastPower, stateType));
        processor->prepareToPlay (48000.0, 256);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        for (int i = 0; i < 10; ++i)
            test::processBlock (*processor, 256);
        // A JUCE editor refers to its processor and has to be destroyed first. The processor
        // follows at the closing brace, before the checks.
        editor.reset();
    }

    EXPECT_EQ (lastPower, 1.0f);
    EXPECT_EQ (stateType, "OK");
}
