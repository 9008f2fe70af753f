/*
 * Exercises program selection and saved state through the calls a host makes on the processor, and
 * compares parameter texts, program numbers and saved bytes. State blocks come either from
 * saveState or from envelope, which builds the same layout by hand: four magic bytes, a four-byte
 * little-endian length, the XML text and a closing zero. They go in through restoreState, and the
 * outcome is read back with texts or with another saveState. Call order matters in the program
 * tests: after a restore, a program change is expected to do nothing until processBlock has run.
 * The state tests cover exact bytes, partial or odd XML, rejected blocks and seeded random damage.
 */
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

using test::makeProcessor;
using test::valueText;

namespace
{
std::vector<char> saveState (juce::AudioProcessor& processor)
{
    // The result is a plain byte vector, so two states can be compared whole, header and closing
    // zero included.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return { block.begin(), block.end() };
}

/** Hands the processor a copy of exactly `bytes`, so a read past the end lands outside the allocation. */
void restoreState (juce::AudioProcessor& processor, const std::vector<char>& bytes)
{
    // An empty vector still gets a one-byte allocation, while the size handed over below stays 0.
    const auto copy = std::make_unique<char[]> (std::max<size_t> (bytes.size(), 1));
    std::copy (bytes.begin(), bytes.end(), copy.get());
    processor.setStateInformation (copy.get(), (int) bytes.size());
}

// Builds a state block around `xml`. The length field and the magic can be set apart from the
// text, which is how the tests make headers that contradict their contents, such as a length of
// 100000 or -5 over a short text.
std::vector<char> envelope (const std::string& xml, std::optional<int32_t> lengthField = {},
                            uint32_t magic = 0x21324356)
{
    std::string bytes (8, '\0');
    // The default length counts the XML text without the closing zero, so a block is xml.size() +
    // 9 bytes long.
    const auto length = lengthField.value_or ((int32_t) xml.size());
    for (int i = 0; i < 4; ++i)
    {
        // Both header fields go in lowest byte first: the default magic 0x21324356 gives 0x56,
        // 0x43, 0x32, 0x21, which reads "VC2!".
        bytes[(size_t) i] = (char) ((magic >> (8 * i)) & 0xff);
        bytes[(size_t) i + 4] = (char) (((uint32_t) length >> (8 * i)) & 0xff);
    }
    bytes += xml;
    bytes += '\0';
    return { bytes.begin(), bytes.end() };
}

// Cuts off the eight header bytes and the closing zero. The state must hold at least nine bytes,
// or the two iterators would cross.
std::string xmlText (const std::vector<char>& state)
{
    return { state.begin() + 8, state.end() - 1 };
}

// A count of 0 gives an empty string. Used for deep nesting and long padding that would be
// unreadable as literals.
std::string repeated (const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// The space after "?>" belongs to the saved text, which has no line break between the declaration
// and the root element.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

// The order is that of the parameter indices 0 to 3, as setParameterValue takes them. It differs
// from the order in a default state's XML, which is HiCut, LowCut, Pow, Z.
juce::StringArray texts (QLT::BaseProcessor& processor)
{
    return { valueText (processor, "Pow"), valueText (processor, "LowCut"), valueText (processor, "HiCut"),
             valueText (processor, "Z") };
}
} // namespace

//==============================================================================
TEST (Programs, rightAfterLoadingAReselectionOrAfterARestoreAnyProgramChangeIsIgnored)
{
    using Processor = QLT::BaseProcessor;
    // Names HiCut alone, and choice 2 is "3 KCS", a value that none of the four programs sets. The
    // HiCut text therefore tells whether the restored value survived a later program change.
    const auto customState = [] (Processor& p)
    { restoreState (p, envelope (R"(<OK><PARAM id="HiCut" value="2.0"/></OK>)")); };
    const auto prepare = [] (Processor& p) { p.prepareToPlay (48000.0, 64); };
    const auto block = [] (Processor& p) { test::processBlock (p); };
    // A bypassed block goes through another entry point than processBlock, and the table expects
    // that it does not end the protection of a restored state.
    const auto bypassedBlock = [] (Processor& p)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        p.processBlockBypassed (buffer, midi);
    };
    // Captures the number by value, since the returned function runs long after this call has
    // ended.
    const auto program = [] (int number) { return [number] (Processor& p) { p.setCurrentProgram (number); }; };
    // The thread is joined at once, so the calls of a sequence still run strictly one after
    // another; what changes is the calling thread alone.
    const auto programFromAnotherThread = [] (int number)
    { return [number] (Processor& p) { std::thread ([&p, number] { p.setCurrentProgram (number); }).join(); }; };

    // Each row runs its calls in order on one processor. For example, customState, prepare,
    // program (3) must end at program 0 with "3 KCS", while the same calls with a block before
    // program (3) must end at program 3 with "1.5 KCS". A restore leaves the program number alone,
    // so program (3) followed by customState reports 3 with the restored "3 KCS".
    const struct
    {
        const char* name;
        std::vector<std::function<void (Processor&)>> calls;
        int expectedProgram;
        const char* expectedHiCut;
    } sequences[] = {
        { "another program right after construction", { program (2) }, 2, "12 KCS" },
        { "another program right after the first prepare", { prepare, program (3) }, 3, "1.5 KCS" },
        { "restored state, first prepare, then program 1", { customState, prepare, program (1) }, 0, "3 KCS" },
        { "restored state, first prepare, then program 2", { customState, prepare, program (2) }, 0, "3 KCS" },
        { "restored state, first prepare, then program 3", { customState, prepare, program (3) }, 0, "3 KCS" },
        { "restored state, then program 3 before the prepare", { customState, program (3) }, 0, "3 KCS" },
        { "restored state, a block, then program 3", { customState, prepare, block, program (3) }, 3, "1.5 KCS" },
        { "restored state, then program 0 again", { customState, program (0) }, 0, "3 KCS" },
        { "restored state, first prepare, then program 0 again", { customState, prepare, program (0) }, 0, "3 KCS" },
        { "restored state, first prepare, bypassed block, program 0 again",
          { customState, prepare, bypassedBlock, program (0) },
          0,
          "3 KCS" },
        { "program 3 before the restore", { program (3), customState, prepare }, 3, "3 KCS" },
        { "program 3 before the restore and after it", { program (3), customState, prepare, program (3) }, 3, "3 KCS" },
        { "restored state, then programs twice", { customState, prepare, program (3), program (2) }, 0, "3 KCS" },
        { "restored state, program 3 from another thread",
          { customState, prepare, programFromAnotherThread (3) },
          0,
          "3 KCS" },
        { "a restore into a running instance", { prepare, block, customState, program (3) }, 0, "3 KCS" },
        { "a processed block ends it", { customState, prepare, block, program (0) }, 0, "Off" },
        { "a processed block ends it for every program", { customState, prepare, block, program (3) }, 3, "1.5 KCS" },
        { "a number past the end is the last program", { program (7) }, 3, "1.5 KCS" },
    };

    for (const auto& sequence : sequences)
    {
        // A new processor per sequence, because the current program and the effect of an earlier
        // restore would carry over into the next row.
        auto processor = makeProcessor();
        for (const auto& call : sequence.calls)
            call (*processor);

        // Number and value are checked separately: an ignored change must leave both as they were,
        // not just one of them.
        EXPECT_EQ (processor->getCurrentProgram(), sequence.expectedProgram) << sequence.name;
        EXPECT_EQ (valueText (*processor, "HiCut"), sequence.expectedHiCut) << sequence.name;
    }
}

TEST (Programs, applyTheFactoryTableWithClampedNumbers)
{
    const struct
    {
        // Numbers outside 0 to 3 go to the nearest end: 7 is applied as 3 and -1 as 0.
        int requested, applied;
        juce::StringArray values; // Pow, LowCut, HiCut, Z
    } cases[] = {
        { 0, 0, { "On", "Off", "Off", "500 Ohm" } },          { 1, 1, { "On", "50 CPS", "Off", "500 Ohm" } },
        { 2, 2, { "On", "Off", "12 KCS", "500 Ohm" } },       { 3, 3, { "On", "1500 CPS", "1.5 KCS", "500 Ohm" } },
        { 7, 3, { "On", "1500 CPS", "1.5 KCS", "500 Ohm" } }, { -1, 0, { "On", "Off", "Off", "500 Ohm" } },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 64);
        test::processBlock (*processor);
        // Moves Pow to "Off" and Z to "600 Ohm", away from what the four programs set. A program
        // that left either alone would fail, and so would program 0 if choosing the current
        // program again did nothing.
        processor->setParameterValue (0, 0.0f);
        processor->setParameterValue (3, 1.0f);

        processor->setCurrentProgram (c.requested);
        EXPECT_EQ (processor->getCurrentProgram(), c.applied) << c.requested;
        EXPECT_EQ (texts (*processor), c.values) << c.requested;
    }
}

TEST (Programs, namesAreFixedAndClamped)
{
    auto processor = makeProcessor();
    const juce::StringArray names { "Default", "RemoveRumble", "Warmth", "Telephone" };

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (processor->getProgramName (i), names[i]);

    // Names clamp as program numbers do: -5 gives the first name and 99 the last.
    EXPECT_EQ (processor->getProgramName (-5), "Default");
    EXPECT_EQ (processor->getProgramName (99), "Telephone");
    // The rename must have no effect, and neither it nor the name queries may move the current
    // program from 0.
    processor->changeProgramName (1, "Mine");
    EXPECT_EQ (processor->getProgramName (1), "RemoveRumble");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
}

//==============================================================================
TEST (State, defaultStateHasTheExactBytesHostsStore)
{
    // Values are stored as choice numbers written as decimals, not as normalised values: HiCut at
    // "Off" is its choice 10 and reads "10.0".
    const std::string xml = declaration
                            + R"(<OK><PARAM id="HiCut" value="10.0"/><PARAM id="LowCut" value="0.0"/>)"
                              R"(<PARAM id="Pow" value="1.0"/><PARAM id="Z" value="0.0"/></OK>)";
    // The text is 168 characters long, so its length fits the first byte and the other three are
    // zero. From 256 characters on, this initialiser would no longer match the header.
    std::vector<char> expected { 'V', 'C', '2', '!', (char) xml.size(), 0, 0, 0 };
    expected.insert (expected.end(), xml.begin(), xml.end());
    expected.push_back (0);

    auto processor = makeProcessor();
    EXPECT_EQ (saveState (*processor), expected);
}

TEST (State, restoresEveryValueWithoutTouchingTheProgram)
{
    auto processor = makeProcessor();
    processor->setParameterValue (0, 0.0f);
    processor->setParameterValue (1, 1.0f);
    // With choices 0 to 10, a normalised 0.3 is choice 3, "4 KCS", and the 1.0 given to LowCut
    // above is choice 10, "2000 CPS".
    processor->setParameterValue (2, 0.3f);
    processor->setParameterValue (3, 1.0f);
    const auto saved = saveState (*processor);
    EXPECT_NE (xmlText (saved).find (R"(<PARAM id="LowCut" value="10.0"/>)"), std::string::npos);

    // Moves each of the four parameters off its saved value, so the restore has to write every one
    // of them to pass.
    processor->setParameterValue (0, 1.0f);
    processor->setParameterValue (1, 0.5f);
    processor->setParameterValue (2, 1.0f);
    processor->setParameterValue (3, 0.0f);
    restoreState (*processor, saved);

    EXPECT_EQ (texts (*processor), juce::StringArray ({ "Off", "2000 CPS", "4 KCS", "600 Ohm" }));
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    // A new instance that restores the block must save identical bytes, so nothing in the text may
    // depend on the history of the instance that wrote it.
    auto fresh = makeProcessor();
    restoreState (*fresh, saved);
    EXPECT_EQ (saveState (*fresh), saved);
}

TEST (State, restoredBlocksSetWhatTheyNameAndSaveAgainInTheirOrder)
{
    const struct
    {
        const char* name;
        // Set before the restore, these show what a block leaves alone. In the first case Z was
        // put at "600 Ohm" and stays there, as the block names LowCut alone. A parameter that is
        // named without a value goes to its default instead: HiCut from "1.5 KCS" to "Off".
        std::vector<std::pair<int, float>> before; // parameter index and normalised value
        std::vector<char> block;
        juce::StringArray texts; // "Pow", "LowCut", "HiCut", "Z" afterwards
        // Entries found in the block keep their place, attributes and unknown neighbours, and the
        // parameters it did not name follow them. A block with LowCut alone is saved as LowCut,
        // HiCut, Pow, Z.
        std::string saved; // the next saved text, where it matters
    } cases[] = {
        { "one parameter named",
          { { 3, 1.0f } },
          envelope (R"(<OK><PARAM id="LowCut" value="3.0"/></OK>)"),
          { "On", "100 CPS", "Off", "600 Ohm" },
          declaration
              + R"(<OK><PARAM id="LowCut" value="3.0"/><PARAM id="HiCut" value="10.0"/>)"
                R"(<PARAM id="Pow" value="1.0"/><PARAM id="Z" value="1.0"/></OK>)" },
        { "values outside the choices",
          { { 1, 0.5f }, { 2, 0.0f } },
          envelope (R"(<OK><PARAM id="HiCut" value="25.0"/><PARAM id="LowCut" value="-3.0"/></OK>)"),
          { "On", "Off", "Off", "500 Ohm" },
          declaration
              + R"(<OK><PARAM id="HiCut" value="10.0"/><PARAM id="LowCut" value="0.0"/>)"
                R"(<PARAM id="Pow" value="1.0"/><PARAM id="Z" value="0.0"/></OK>)" },
        { "a root in lower case",
          {},
          envelope (R"(<ok><PARAM id="LowCut" value="3.0"/></ok>)"),
          { "On", "100 CPS", "Off", "500 Ohm" },
          {} },
        { "another root",
          { { 1, 0.3f } },
          envelope (R"(<STATE><PARAM id="LowCut" value="5.0"/></STATE>)"),
          { "On", "100 CPS", "Off", "500 Ohm" },
          {} },
        { "elements nested deeper than a real state",
          {},
          envelope (R"(<OK><PARAM id="LowCut" value="3.0"/>)" + repeated ("<x>", 60) + repeated ("</x>", 60) + "</OK>"),
          { "On", "100 CPS", "Off", "500 Ohm" },
          {} },
        { "unknown elements and attributes",
          {},
          envelope (
              R"(<OK build="7"><PARAM id="LowCut" value="3.0" note="x"/><EXTRA a="1"/><PARAM id="Nothing" value="2.0"/></OK>)"),
          { "On", "100 CPS", "Off", "500 Ohm" },
          declaration
              + R"(<OK build="7"><PARAM id="LowCut" value="3.0" note="x"/><EXTRA a="1"/>)"
                R"(<PARAM id="Nothing" value="2.0"/><PARAM id="HiCut" value="10.0"/>)"
                R"(<PARAM id="Pow" value="1.0"/><PARAM id="Z" value="0.0"/></OK>)" },
        { "a length field beyond the data",
          {},
          envelope (R"(<OK><PARAM id="Z" value="1.0"/></OK>)", 100000),
          { "On", "Off", "Off", "600 Ohm" },
          {} },
        { "a parameter without a value",
          { { 2, 0.0f } },
          envelope (R"(<OK><PARAM id="HiCut"/></OK>)"),
          { "On", "Off", "Off", "500 Ohm" },
          declaration
              + R"(<OK><PARAM id="HiCut" value="10.0"/><PARAM id="LowCut" value="0.0"/>)"
                R"(<PARAM id="Pow" value="1.0"/><PARAM id="Z" value="0.0"/></OK>)" },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();
        for (const auto& [index, value] : c.before)
            processor->setParameterValue (index, value);

        restoreState (*processor, c.block);
        EXPECT_EQ (texts (*processor), c.texts) << c.name;
        // An empty string marks a case whose saved text is not compared.
        if (! c.saved.empty())
        {
            EXPECT_EQ (xmlText (saveState (*processor)), c.saved) << c.name;
        }
    }
}

TEST (State, aValueOutsideItsChoicesIsSavedAsTheChoiceItTook)
{
    // However often the block is restored: a parameter that already holds the choice keeps it quietly.
    const auto block = envelope (R"(<OK><PARAM id="HiCut" value="25.0"/><PARAM id="Pow" value="2.0"/></OK>)");
    // 25.0 becomes HiCut's last choice, 10, and 2.0 becomes Pow's last, 1. The order of the block,
    // HiCut before Pow, is kept.
    const auto expected = declaration
                          + R"(<OK><PARAM id="HiCut" value="10.0"/><PARAM id="Pow" value="1.0"/>)"
                            R"(<PARAM id="LowCut" value="0.0"/><PARAM id="Z" value="0.0"/></OK>)";
    auto processor = makeProcessor();

    // 10 and 1 are also the default choices, so no parameter moves even on the first pass; the
    // saved text has to be corrected all the same.
    for (int restores = 1; restores <= 2; ++restores)
    {
        restoreState (*processor, block);
        EXPECT_EQ (xmlText (saveState (*processor)), expected) << restores;
    }
}

TEST (State, damagedPrivateDataOfAVst3BlockIsReadNoFurtherThanItGoes)
{
    // JUCE's VST3 wrapper reads the private data it appends to a state as a ValueTree. One that
    // claims 2^31 - 1 properties or children must not read on past its end, or make room for them.
    struct Stream : juce::MemoryInputStream
    {
        using MemoryInputStream::MemoryInputStream;

        // Counts reads that begin with the stream already exhausted. A few are tolerated, but a
        // loop driven by the claimed count would pass 1000 quickly and end in the exception
        // instead of running on for billions of rounds.
        int read (void* destination, int numBytes) override
        {
            if (isExhausted() && ++readsPastTheEnd > 1000)
                throw std::runtime_error ("reading on past the end");

            return MemoryInputStream::read (destination, numBytes);
        }

        int readsPastTheEnd = 0;
    };

    // The lengths 5 and 6 are given because the second string starts with a zero byte, which would
    // otherwise end it. That zero is an empty property count, which makes the number after it the
    // count of children.
    for (const auto& counts : { std::string ("\x04\xff\xff\xff\x7f", 5), std::string ("\x00\x04\xff\xff\xff\x7f", 6) })
    {
        // Sixteen bytes are the fifteen letters and their closing zero, which ends the type name
        // in a ValueTree stream.
        const auto data = std::string ("JUCEPrivateData", 16) + counts;
        // With false the stream reads straight from `data` without a copy, so `data` has to
        // outlive it.
        Stream stream (data.data(), data.size(), false);
        juce::ValueTree tree;
        ASSERT_NO_THROW (tree = juce::ValueTree::readFromStream (stream));
        EXPECT_EQ (tree.getType().toString(), "JUCEPrivateData");
        EXPECT_EQ (tree.getNumProperties() + tree.getNumChildren(), 0);
    }
}

TEST (State, badBlocksChangeNothing)
{
    const std::string good = R"(<OK><PARAM id="LowCut" value="3.0"/></OK>)";
    // Differs from the expected magic by one in its first byte, 0x57 instead of 0x56.
    auto wrongMagic = envelope (good, {}, 0x21324357);
    auto truncatedXml = envelope (good);
    // Takes off the closing zero and the last nine characters of the XML, end tag included, while
    // the length field still states the full size.
    truncatedXml.resize (truncatedXml.size() - 10);
    auto eightBytes = envelope (good);
    // Leaves the bare header, which promises text that does not follow.
    eightBytes.resize (8);

    const std::pair<const char*, std::vector<char>> cases[] = {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "wrong magic", wrongMagic },
        { "zero length", envelope (good, 0) },
        { "negative length", envelope (good, -5) },
        { "length past a cut document", envelope (std::string (good.begin(), good.end() - 10), 4096) },
        { "document cut short", truncatedXml },
        { "not xml", envelope ("this is not a state") },
        { "wrong root", envelope (R"(<STATE><PARAM id="LowCut" value="3.0"/></STATE>)") },
        { "empty text", envelope ("") },
        { "invalid utf-8", envelope ("<OK><PARAM id=\"LowCut\" value=\"\xeb"
                                     "3.0\"/></OK>") },
        { "an attribute named twice",
          envelope (R"(<OK><PARAM id="HiCut" value="0" LowCut="3.0" value="9.0"/><PARAM id="Z" value="0.0"/></OK>)") },
        { "an instruction after text inside the root, on which JUCE's parser never returns",
          envelope (R"(<OK><PARAM id="LowCut" value="3.0"/>x<?a?>y</OK>)") },
        { "an overlong UTF-8 form, which JUCE reads as one character and saves as another",
          envelope ("<OK><PARAM id=\"LowCut\" value=\"3.0\"/><X\xc1\xb2 a=\"1\"/></OK>") },
        { "an attribute named twice in a nested element",
          envelope (R"(<OK><PARAM id="Z" value="0.0"><x a="1" a="2"/></PARAM></OK>)") },
        { "nested 30,000 deep", envelope ("<OK>" + repeated ("<a>", 30000) + repeated ("</a>", 30000) + "</OK>") },
        { "nested deep behind comments, quotes and closing tags",
          envelope ("<OK>" + repeated (R"(<a b="/>"><!-- </a> --><![CDATA[</a>]]>)", 30000) + "</OK>") },
        { "a valid state padded past a megabyte, far beyond any real one",
          envelope (R"(<OK><PARAM id="LowCut" value="3.0"/>)" + repeated (" ", 1024 * 1024) + "</OK>") },
    };

    for (const auto& [name, bytes] : cases)
    {
        auto processor = makeProcessor();
        // Puts Z off its default, so a block that reset the parameters instead of being ignored
        // would show up in the comparison too.
        processor->setParameterValue (3, 1.0f);
        const auto before = saveState (*processor);

        restoreState (*processor, bytes);
        EXPECT_EQ (saveState (*processor), before) << name;
    }
}

TEST (State, randomAndMutatedBlocksNeverCorruptTheParameters)
{
    // A fixed seed makes the standard generator repeat the same blocks on each run, so the index
    // in a failure message identifies the block.
    std::mt19937 random (20261212);
    auto processor = makeProcessor();
    processor->setParameterValue (1, 0.4f);
    processor->setParameterValue (2, 0.7f);
    const auto reference = saveState (*processor);

    for (int i = 0; i < 5000; ++i)
    {
        // Sizes run from 0 to 159 bytes, which includes blocks shorter than the header.
        std::vector<char> bytes (random() % 160);
        for (auto& b : bytes)
            b = (char) random();
        // About half of the blocks that can hold a header get the right magic, so they reach the
        // checks behind it. The size test also keeps copy_n inside the vector.
        if (bytes.size() >= 8 && random() % 2 == 0)
            std::copy_n ("VC2!", 4, bytes.begin());

        const auto before = saveState (*processor);
        restoreState (*processor, bytes);
        ASSERT_EQ (saveState (*processor), before) << "random block " << i;
    }

    for (int i = 0; i < 5000; ++i)
    {
        // Each round damages a new copy of the good state, but the processor keeps whatever
        // earlier rounds left in it.
        auto bytes = reference;
        // Makes one to four edits and stops early once the block is empty, as the remainder by its
        // size would then divide by zero.
        for (auto edits = 1 + random() % 4; edits > 0 && ! bytes.empty(); --edits)
        {
            const auto at = random() % bytes.size();
            // Overwrites, removes or inserts one byte, or cuts the block after position `at`,
            // which leaves at least one byte.
            switch (random() % 4)
            {
                case 0: bytes[at] = (char) random(); break;
                case 1: bytes.erase (bytes.begin() + (long) at); break;
                case 2: bytes.insert (bytes.begin() + (long) at, (char) random()); break;
                default: bytes.resize (at + 1); break;
            }
        }

        restoreState (*processor, bytes);

        for (const auto* id : { "Pow", "LowCut", "HiCut", "Z" })
        {
            auto& p = dynamic_cast<juce::AudioParameterChoice&> (test::parameter (*processor, id));
            // A mutated block may well be accepted, so the values are free to change. What must
            // hold is that the raw value the engine reads and the parameter's choice agree: a raw
            // 25 beside choice 10, or a fraction, would fail.
            const auto raw = processor->valueTreeState.getRawParameterValue (id)->load();
            ASSERT_EQ (raw, (float) p.getIndex()) << "mutated block " << i;
            ASSERT_TRUE (p.getIndex() >= 0 && p.getIndex() < p.choices.size());
        }

        // Whatever was accepted must also be saved in a form that another instance reads back to
        // the same four values.
        auto fresh = makeProcessor();
        restoreState (*fresh, saveState (*processor));
        ASSERT_EQ (texts (*fresh), texts (*processor)) << "mutated block " << i;
    }
}
