// The Windows build under Wine: the built VST3 loaded through JUCE's hosting gives what the engine
// gives on this machine's own platform, and files are replaced as on Linux.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "MQF9DKernels.h"
#include "platform_comparison.h"
#include "qlt_files.h"

#include <fstream>

namespace
{
namespace cmp = test::comparison;

struct EngineOutput
{
    // The first word of the engine's output file. The test compares it with the kernel that
    // dispatch picks in this build.
    std::string kernel;
    std::vector<std::vector<double>> channels;
};

// A missing or short file is not reported here. Channels are read one after another and a failed
// read ends all later ones, so a caller need only check that the last channel is full.
EngineOutput readEngineOutput()
{
    std::ifstream file (MQF9D_ENGINE_OUTPUT);
    EngineOutput output { {}, std::vector<std::vector<double>> (cmp::numChannels) };
    file >> output.kernel;

    // The size is tested before the extraction. The other way round, a full channel would swallow
    // the first sample of the next one.
    for (auto& channel : output.channels)
        for (double x; channel.size() < (size_t) (cmp::numBlocks * cmp::blockSize) && file >> x;)
            channel.push_back (x);

    return output;
}

/** The built VST3, or an installed one that MQF9D_VST3_DLL names. */
juce::String vst3Path()
{
    return juce::SystemStats::getEnvironmentVariable ("MQF9D_VST3_DLL", MQF9D_VST3_DLL);
}

// Returns null after recording a failure. The function returns a value, so googletest's ASSERT
// macros cannot be used in it, and the caller has to stop the test itself.
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, vst3Path());

    // Leaving here also keeps types[0] below from being read when nothing was found.
    if (types.size() != 1)
    {
        ADD_FAILURE() << "the bundle offers " << types.size() << " plug-ins";
        return {};
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], cmp::sampleRate, cmp::blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The pointer belongs to the instance and lasts no longer than it does. The result is null if no
// parameter has that name.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;

    return nullptr;
}

TEST (WindowsVst3, processesAsTheEngineDoesOnThisMachinesOwnPlatform)
{
    const auto expected = readEngineOutput();
    ASSERT_EQ (expected.channels.back().size(), (size_t) (cmp::numBlocks * cmp::blockSize))
        << "no complete output from " << MQF9D_ENGINE_OUTPUT;

    // Runtime dispatch goes by the processor's features, whatever the compiler or the system.
    EXPECT_EQ (QLT::MQF9DKernels::fastest().name, expected.kernel);

    auto instance = loadVst3();
    ASSERT_NE (instance, nullptr) << "could not load " << vst3Path();
    ASSERT_TRUE (instance->supportsDoublePrecisionProcessing());
    // Double precision is chosen before prepareToPlay because a VST3's processing setup includes
    // its sample size.
    instance->setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    instance->prepareToPlay (cmp::sampleRate, cmp::blockSize);

    std::array<juce::AudioProcessorParameter*, QLT::MQF9DParameters::count> parameters {};
    for (int i = 0; i < QLT::MQF9DParameters::count; ++i)
    {
        const auto* id = QLT::MQF9DParameters::parameters[(size_t) i].id;
        parameters[(size_t) i] = findParameter (*instance, id);
        ASSERT_NE (parameters[(size_t) i], nullptr) << "no parameter " << id;
    }

    const auto input = cmp::input();
    juce::AudioBuffer<double> buffer (cmp::numChannels, cmp::blockSize);
    juce::MidiBuffer midi;
    auto peak = 0.0, error = 0.0;

    for (int block = 0; block < cmp::numBlocks; ++block)
    {
        // Changes due at this block are set before it is processed. setValueNotifyingHost takes
        // values from 0 to 1, so the steps are normalised first.
        for (const auto& change : cmp::changes)
            if (change.block == block)
                for (int i = 0; i < QLT::MQF9DParameters::count; ++i)
                    parameters[(size_t) i]->setValueNotifyingHost (
                        QLT::MQF9DParameters::normalised (i, change.steps[(size_t) i]));

        // processBlock overwrites the buffer with its output, so the input is copied in afresh for
        // each block.
        for (int c = 0; c < cmp::numChannels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + block * cmp::blockSize, cmp::blockSize);

        instance->processBlock (buffer, midi);

        for (int c = 0; c < cmp::numChannels; ++c)
            for (int n = 0; n < cmp::blockSize; ++n)
            {
                // The expected samples run on across blocks: sample n of a block lies at block *
                // blockSize + n of its channel.
                const auto want = expected.channels[(size_t) c][(size_t) (block * cmp::blockSize + n)];
                peak = std::max (peak, std::abs (want));
                error = std::max (error, std::abs (buffer.getSample (c, n) - want));
            }
    }

    // Two silent outputs would agree perfectly, so the engine's signal must first be shown to be
    // there.
    EXPECT_GT (peak, 0.1);
    // The tolerance follows the signal: a peak of 0.5 allows a difference of 5e-10.
    EXPECT_LE (error, 1e-9 * peak);
}

TEST (WindowsFiles, aFileIsReplacedWholeAndAReadOnlyOneIsRefused)
{
    // createTempFile only picks an unused name, so the folder itself still has to be created.
    const auto folder = juce::File::createTempFile ("folder");
    ASSERT_TRUE (folder.createDirectory());
    // The name holds a two-byte UTF-8 character, so the replacement is also tried on a path
    // outside ASCII.
    const auto file = folder.getChildFile (juce::CharPointer_UTF8 ("R\xc3\xa9glages.json"));

    // The first call finds no file and has to create it; the second finds one and has to replace
    // it.
    EXPECT_TRUE (QLT::replaceFile (file, "first").wasOk());
    EXPECT_TRUE (QLT::replaceFile (file, "second").wasOk());
    EXPECT_EQ (file.loadFileAsString(), "second");

    file.setReadOnly (true);
    const auto refused = QLT::replaceFile (file, "third");
    EXPECT_EQ (refused.getErrorMessage(), "it is write-protected");
    EXPECT_EQ (file.loadFileAsString(), "second");
    // One child means that neither the replacements nor the refused attempt left a temporary file
    // behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // Windows does not delete a read-only file, so the flag is cleared before the folder is
    // removed.
    file.setReadOnly (false);
    folder.deleteRecursively();
}
} // namespace
