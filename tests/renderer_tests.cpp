// Runs the built renderer on real files, as a user would.

#include "network.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <csignal>
#include <cstring>

#include <fcntl.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run render (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { MQF9D_RENDER };
    command.addArray (args);
    EXPECT_TRUE (process.start (command));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

/** Starts the renderer as a child of its own, its output discarded, so a test can signal it and
    read its own resource use. */
pid_t spawnRenderer (const juce::StringArray& args)
{
    std::vector<std::string> strings { MQF9D_RENDER };
    for (const auto& arg : args)
        strings.push_back (arg.toStdString());

    std::vector<char*> argv;
    for (auto& arg : strings)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ (posix_spawn (&pid, MQF9D_RENDER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

struct Ended
{
    int status;
    long peakKilobytes;
};

Ended waitFor (pid_t pid)
{
    int status = 0;
    rusage usage {};
    wait4 (pid, &status, 0, &usage);
    return { status, usage.ru_maxrss };
}

/** A WAV file written byte by byte, so that its header can say what no writer would. */
juce::MemoryBlock handMadeWav (int formatTag, int channels, int bits, bool dataFirst, int dataBytes = 64)
{
    juce::MemoryOutputStream fmt, data, wav;
    fmt.writeShort ((short) formatTag);
    fmt.writeShort ((short) channels);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * channels * bits / 8);
    fmt.writeShort ((short) (channels * bits / 8));
    fmt.writeShort ((short) bits);

    for (int i = 0; i < dataBytes; ++i)
        data.writeByte (0);

    const auto chunk = [&wav] (const char* name, const juce::MemoryOutputStream& body)
    {
        wav.write (name, 4);
        wav.writeInt ((int) body.getDataSize());
        wav.write (body.getData(), body.getDataSize());
    };

    wav.write ("RIFF", 4);
    wav.writeInt (4 + 8 + (int) fmt.getDataSize() + 8 + dataBytes);
    wav.write ("WAVE", 4);
    chunk (dataFirst ? "data" : "fmt ", dataFirst ? data : fmt);
    chunk (dataFirst ? "fmt " : "data", dataFirst ? fmt : data);
    return wav.getMemoryBlock();
}

class Renderer : public testing::Test
{
protected:
    juce::File file (const juce::String& name) const { return folder.getFile().getChildFile (name); }

    /** Writes a 1 kHz sine (0.5 peak) of `seconds` at 48 kHz, the second channel inverted. */
    juce::File writeSine (const juce::String& name, int channels, int bits, double seconds = 1.0) const
    {
        juce::AudioBuffer<float> audio (channels, (int) (seconds * 48000.0));
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < audio.getNumSamples(); ++n)
                audio.setSample (c, n,
                                 (float) ((c % 2 == 0 ? 0.5 : -0.5) * std::sin (2.0 * M_PI * 1000.0 * n / 48000.0)));

        return writeAudio (name, audio, bits);
    }

    juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& audio, int bits,
                           const juce::StringPairArray& metadata = {}) const
    {
        const auto target = file (name);
        auto writer = writerFor (target, audio.getNumChannels(), bits, metadata);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return target;
    }

    static std::unique_ptr<juce::AudioFormatWriter> writerFor (const juce::File& target, int channels, int bits,
                                                               const juce::StringPairArray& metadata = {})
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (target.getFileExtension());
        auto stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), 48000.0, (unsigned int) channels, bits, metadata, 0));
        stream.release();
        return writer;
    }

    /** A 1 kHz sine of `seconds`, written in blocks so that a long file never sits in memory. */
    juce::File writeLongSine (const juce::String& name, double seconds) const
    {
        const auto target = file (name);
        auto writer = writerFor (target, 2, 16);
        juce::AudioBuffer<float> block (2, 48000);

        for (int64_t start = 0; start < (int64_t) (seconds * 48000.0); start += block.getNumSamples())
        {
            for (int n = 0; n < block.getNumSamples(); ++n)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, n,
                                     (float) (0.5 * std::sin (2.0 * M_PI * 1000.0 * (double) (start + n) / 48000.0)));

            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }

        return target;
    }

    static juce::StringPairArray metadataOf (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        return reader == nullptr ? juce::StringPairArray() : reader->metadataValues;
    }

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double rate;
        int bits;
    };

    static Audio read (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        if (reader == nullptr)
            return {};

        Audio audio { juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples),
                      reader->sampleRate, (int) reader->bitsPerSample };
        reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
        return audio;
    }

    static double levelDb (const juce::AudioBuffer<float>& audio, int channel)
    {
        const auto n = audio.getNumSamples();
        return juce::Decibels::gainToDecibels ((double) audio.getRMSLevel (channel, n / 2, n / 2))
               - juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0));
    }

    juce::TemporaryFile folder;

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};
} // namespace

TEST_F (Renderer, keepsFormatLengthAndAlignmentWithPowerOff)
{
    struct Case
    {
        const char* name;
        int channels, bits;
    };

    for (const auto& c : { Case { "mono16.wav", 1, 16 }, Case { "stereo24.wav", 2, 24 }, Case { "stereo32.wav", 2, 32 },
                           Case { "mono24.aiff", 1, 24 } })
    {
        const auto input = writeSine (c.name, c.channels, c.bits);
        const auto output = file (juce::String ("out-") + c.name);
        const auto run = render ({ "--power", "off", input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto in = read (input), out = read (output);
        EXPECT_EQ (out.rate, 48000.0) << c.name;
        EXPECT_EQ (out.bits, c.bits) << c.name;
        ASSERT_EQ (out.samples.getNumChannels(), c.channels) << c.name;
        ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples()) << c.name;

        for (int ch = 0; ch < c.channels; ++ch)
            for (int n = 0; n < in.samples.getNumSamples(); ++n)
                ASSERT_EQ (out.samples.getSample (ch, n), in.samples.getSample (ch, n))
                    << c.name << " " << ch << " " << n;
    }
}

TEST_F (Renderer, defaultsPassOneKilohertzAlignedAndKeepLatencyOnRequest)
{
    const auto input = writeSine ("in.wav", 2, 24);
    ASSERT_EQ (render ({ input.getFullPathName(), file ("aligned.wav").getFullPathName() }).exitCode, 0);
    ASSERT_EQ (render ({ "--power", "off", "--keep-latency", "--block", "37", input.getFullPathName(),
                         file ("late.wav").getFullPathName() })
                   .exitCode,
               0);

    const auto in = read (input), aligned = read (file ("aligned.wav")), late = read (file ("late.wav"));
    EXPECT_NEAR (levelDb (aligned.samples, 0), 0.0, 0.01);
    EXPECT_NEAR (levelDb (aligned.samples, 1), 0.0, 0.01);

    const auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (int n = 1000; n < 40000; ++n)
            sum += in.samples.getSample (0, n) * aligned.samples.getSample (0, n + lag);
        return sum;
    };
    EXPECT_GT (correlation (0), correlation (1));
    EXPECT_GT (correlation (0), correlation (-1));

    for (int n = 0; n + 16 < in.samples.getNumSamples(); ++n)
        ASSERT_EQ (late.samples.getSample (1, n + 16), in.samples.getSample (1, n)) << n;
}

TEST_F (Renderer, stepsAndProgramsFilterAsTheNetworkSays)
{
    const auto input = writeSine ("in.wav", 1, 32, 6.0);
    struct Case
    {
        juce::StringArray options;
        int lowCut, highCut, load;
    };

    for (const auto& c : { Case { { "--lowcut", "2000 cps", "--load", "600" }, 10, 10, 1 },
                           Case { { "--program", "telephone", "--double" }, 9, 0, 0 },
                           Case { { "--program", "Warmth", "--hicut", "3", "--block", "1" }, 0, 2, 0 } })
    {
        auto args = c.options;
        args.add (input.getFullPathName());
        args.add (file ("out.wav").getFullPathName());
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("100%")) << "a long file shows its progress";
        EXPECT_NEAR (levelDb (read (file ("out.wav")).samples, 0),
                     network::responseDb (c.lowCut, c.highCut, c.load, 1000.0), 0.05)
            << c.options.joinIntoString (" ");
    }
}

TEST_F (Renderer, badInputGetsOneLineAndLeavesTheOutputAlone)
{
    const auto stereo = writeSine ("in.wav", 2, 16);
    juce::AudioBuffer<float> six (3, 100);
    six.clear();
    const auto threeChannels = writeAudio ("three.wav", six, 16);
    const auto text = file ("text.wav");
    text.replaceWithText ("not audio");

    const auto handMade = [&] (const char* name, const juce::MemoryBlock& bytes)
    {
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name);
    };
    const auto dataFirst = handMade ("data-first.wav", handMadeWav (1, 2, 16, true));
    const auto twelveBit = handMade ("twelve.wav", handMadeWav (1, 2, 12, false, 60));
    const auto doubleFloat = handMade ("double.wav", handMadeWav (3, 1, 64, false));
    const auto manyChannels = handMade ("many.wav", handMadeWav (1, 65535, 16, false));

    struct Case
    {
        juce::StringArray options;
        juce::File input;
        juce::String message;
    };

    const Case cases[] = {
        { {}, dataFirst, "its WAV header is damaged (audio data before the format, or either missing)" },
        { {}, twelveBit, "12-bit integer samples are not supported" },
        { {}, doubleFloat, "64-bit float samples are not supported" },
        { {}, manyChannels, "has 65535 channels; at most 2 are supported" },
        { {}, text, "cannot read '" + text.getFullPathName() + "': not a WAV or AIFF file" },
        { {}, file ("missing.wav"), "': no such file" },
        { {}, threeChannels, "has 3 channels; at most 2 are supported" },
        { { "--lowcut", "123 CPS" }, stereo, "unknown --lowcut step \"123 CPS\"; valid: Off, 50 CPS, 80 CPS, 100 CPS" },
        { { "--program", "Loud" },
          stereo,
          "unknown program \"Loud\"; valid: Default, RemoveRumble, Warmth, Telephone" },
        { { "--power", "maybe" }, stereo, "--power takes on or off" },
        { { "--block", "0" }, stereo, "--block takes a whole number from 1 to 65536" },
        { { "--volume", "11" }, stereo, "unknown option --volume" },
    };

    const auto existing = file ("existing.wav");
    existing.replaceWithText ("keep");

    for (const auto& c : cases)
    {
        for (const auto& output : { existing, file ("new.wav") })
        {
            auto args = c.options;
            args.add (c.input.getFullPathName());
            args.add (output.getFullPathName());
            const auto run = render (args);

            EXPECT_NE (run.exitCode, 0) << c.message;
            EXPECT_TRUE (run.output.startsWith ("mqf9d-render: ")) << run.output;
            EXPECT_TRUE (run.output.contains (c.message)) << run.output;
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        }

        EXPECT_EQ (existing.loadFileAsString(), "keep") << c.message;
        EXPECT_FALSE (file ("new.wav").exists()) << c.message;
    }

    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 8) << "no temporary files left behind";

    // An empty argument, as a shell passes "" (JUCE's child processes leave empty ones out).
    juce::ChildProcess shell;
    ASSERT_TRUE (shell.start (
        juce::StringArray { "sh", "-c", "exec \"$0\" \"$1\" '' 2>&1", MQF9D_RENDER, stereo.getFullPathName() }));
    EXPECT_EQ (shell.readAllProcessOutput().trim(), "mqf9d-render: the output file name is empty");
    EXPECT_TRUE (shell.waitForProcessToFinish (10000));
    EXPECT_EQ (shell.getExitCode(), 1u);
}

TEST_F (Renderer, aFileShorterThanItsHeaderIsProcessedAsFarAsItGoesWithAWarning)
{
    const auto input = writeSine ("short.wav", 2, 16, 1.0);
    juce::MemoryBlock bytes;
    input.loadFileAsData (bytes);
    const auto data = std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("data");
    ASSERT_NE (data, std::string_view::npos);
    const uint32_t claimsFourGigabytes = 0xfffffff0u;
    std::memcpy (static_cast<char*> (bytes.getData()) + data + 4, &claimsFourGigabytes, 4);
    input.replaceWithData (bytes.getData(), bytes.getSize());

    const auto run = render ({ input.getFullPathName(), file ("out.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("warning: '" + input.getFullPathName()
                                      + "' is shorter than its header says: it holds 48000 of "))
        << run.output;
    EXPECT_EQ (read (file ("out.wav")).samples.getNumSamples(), 48000);
    EXPECT_LT (file ("out.wav").getSize(), 300000);
}

TEST_F (Renderer, memoryStaysBoundedWhateverTheLength)
{
    const auto shortFile = writeLongSine ("short.wav", 1.0);
    const auto longFile = writeLongSine ("long.wav", 600.0); // ten minutes: 230 MB as floats in memory

    const auto shortRun =
        waitFor (spawnRenderer ({ shortFile.getFullPathName(), file ("short-out.wav").getFullPathName() }));
    const auto longRun =
        waitFor (spawnRenderer ({ longFile.getFullPathName(), file ("long-out.wav").getFullPathName() }));

    ASSERT_TRUE (WIFEXITED (longRun.status) && WEXITSTATUS (longRun.status) == 0);
    EXPECT_EQ (file ("long-out.wav").getSize(), longFile.getSize());
    EXPECT_LT (longRun.peakKilobytes - shortRun.peakKilobytes, 16 * 1024) << "peak memory, long against short, in kB";
}

TEST_F (Renderer, anOutputTooLargeForItsFormatIsRefusedBeforeAnyWork)
{
    // A sparse file takes no disk space: a 16-bit stereo WAV of almost 4 GB of silence.
    auto header = handMadeWav (1, 2, 16, false, 0);
    const uint32_t dataBytes = 0xfffffff0u;
    std::memcpy (static_cast<char*> (header.getData()) + header.getSize() - 4, &dataBytes, 4);
    const auto input = file ("huge.wav");
    input.replaceWithData (header.getData(), header.getSize());
    ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), (off_t) header.getSize() + dataBytes), 0);

    const auto run = render ({ input.getFullPathName(), file ("huge.aiff").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("would be larger than 4 GB, which AIFF cannot hold: name it .wav")) << run.output;
    EXPECT_FALSE (run.output.contains ("Rendering")) << "refused before any work";
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (Renderer, clippingIsCountedAndFloatOutputKeepsThePeaks)
{
    // A full-scale square wave overshoots in the filter.
    juce::AudioBuffer<float> square (1, 48000);
    for (int n = 0; n < square.getNumSamples(); ++n)
        square.setSample (0, n, (n / 240) % 2 == 0 ? 1.0f : -1.0f);
    const auto input = writeAudio ("square.wav", square, 16);

    const auto clipped = render ({ input.getFullPathName(), file ("out16.wav").getFullPathName() });
    EXPECT_EQ (clipped.exitCode, 0);
    EXPECT_TRUE (clipped.output.matchesWildcard ("mqf9d-render: warning: * samples clipped at full scale (peak 1.*, "
                                                 "*dBFS); --float writes a 32-bit float WAV that keeps them*",
                                                 false))
        << clipped.output;
    EXPECT_GT (clipped.output.fromFirstOccurrenceOf ("warning: ", false, false).getLargeIntValue(), 100);

    const auto kept = render ({ "--float", input.getFullPathName(), file ("out32.wav").getFullPathName() });
    EXPECT_EQ (kept.exitCode, 0);
    EXPECT_FALSE (kept.output.contains ("clipped")) << kept.output;
    const auto out = read (file ("out32.wav"));
    EXPECT_EQ (out.bits, 32);
    EXPECT_GT (out.samples.getMagnitude (0, out.samples.getNumSamples()), 1.0f);

    const auto notWav = render ({ "--float", input.getFullPathName(), file ("out.aiff").getFullPathName() });
    EXPECT_EQ (notWav.exitCode, 1);
    EXPECT_EQ (notWav.output.trim(), "mqf9d-render: --float writes a WAV file: name the output .wav");
}

TEST_F (Renderer, anInterruptedRenderLeavesNothingBehind)
{
    const auto input = writeLongSine ("in.wav", 300.0);
    const auto target = file ("out.wav");

    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        ASSERT_TRUE (target.replaceWithText ("an earlier render"));
        const auto pid = spawnRenderer ({ input.getFullPathName(), target.getFullPathName() });

        // Signalled once the temporary output exists.
        for (int i = 0; i < 200 && folder.getFile().getNumberOfChildFiles (juce::File::findFiles) < 3; ++i)
            juce::Thread::sleep (10);

        kill (pid, signalNumber);
        const auto ended = waitFor (pid);

        EXPECT_TRUE (WIFSIGNALED (ended.status) && WTERMSIG (ended.status) == signalNumber) << signalNumber;
        EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 2) << "the temporary file is gone";
        EXPECT_EQ (target.loadFileAsString(), "an earlier render");
    }
}

TEST_F (Renderer, metadataGoesFromInputToOutput)
{
    juce::StringPairArray wavMetadata;
    wavMetadata.set (juce::WavAudioFormat::bwavDescription, "Take 3");
    wavMetadata.set (juce::WavAudioFormat::bwavOriginator, "Studio B");
    wavMetadata.set (juce::WavAudioFormat::riffInfoTitle, "Verse");
    wavMetadata.set ("NumCuePoints", "1");
    wavMetadata.set ("Cue0Identifier", "1");
    wavMetadata.set ("Cue0Offset", "24000");

    juce::StringPairArray aiffMetadata;
    aiffMetadata.set ("NumCuePoints", "1");
    aiffMetadata.set ("NumCueLabels", "1");
    aiffMetadata.set ("Cue0Identifier", "1");
    aiffMetadata.set ("Cue0Offset", "24000");
    aiffMetadata.set ("CueLabel0Identifier", "1");
    aiffMetadata.set ("CueLabel0Text", "chorus");

    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();

    for (const auto& [name, metadata, keys] :
         { std::tuple { "tagged.wav", wavMetadata,
                        juce::StringArray { "bwav description", "bwav originator", "INAM", "Cue0Offset" } },
           std::tuple { "tagged.aiff", aiffMetadata, juce::StringArray { "Cue0Offset", "CueLabel0Text" } } })
    {
        const auto input = writeAudio (name, audio, 24, metadata);
        const auto output = file (juce::String ("out-") + name);
        ASSERT_EQ (render ({ input.getFullPathName(), output.getFullPathName() }).exitCode, 0);

        const auto carried = metadataOf (output);
        for (const auto& key : keys)
            EXPECT_EQ (carried[key], metadata[key]) << name << " " << key;
    }
}

TEST_F (Renderer, stepOptionsApplyOnTopOfTheProgramInAnyOrder)
{
    const auto input = writeSine ("in.wav", 1, 24);
    const auto first = render (
        { "--lowcut", "off", "--program", "Telephone", input.getFullPathName(), file ("a.wav").getFullPathName() });
    const auto second = render (
        { "--program", "Telephone", "--lowcut", "off", input.getFullPathName(), file ("b.wav").getFullPathName() });
    ASSERT_EQ (first.exitCode, 0);
    ASSERT_EQ (second.exitCode, 0);

    // "Telephone" with its low cut "Off": the high cut at "1.5 KCS" alone.
    EXPECT_NEAR (levelDb (read (file ("a.wav")).samples, 0), network::responseDb (0, 0, 0, 1000.0), 0.05);
    EXPECT_EQ (file ("a.wav").loadFileAsString(), file ("b.wav").loadFileAsString());
}

TEST_F (Renderer, anOutputThatIsALinkIsWrittenThroughToItsTarget)
{
    const auto input = writeSine ("in.wav", 1, 16);
    const auto target = file ("renders/final.wav");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithText ("older"));
    ASSERT_TRUE (target.createSymbolicLink (file ("out.wav"), true));

    ASSERT_EQ (render ({ input.getFullPathName(), file ("out.wav").getFullPathName() }).exitCode, 0);
    EXPECT_TRUE (file ("out.wav").isSymbolicLink());
    EXPECT_EQ (read (target).samples.getNumSamples(), 48000);
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1)
        << "no temporary file left";
}

TEST_F (Renderer, rendersTheDemoWithAPlotPerProgram)
{
    const auto run = render ({ "--out", file ("demo").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto* name : { "demo-input", "Default", "RemoveRumble", "Warmth", "Telephone" })
    {
        const auto audio = read (file ("demo").getChildFile (juce::String (name) + ".wav"));
        EXPECT_EQ (audio.samples.getNumSamples(), 8 * 48000) << name;

        if (juce::String (name) != "demo-input")
        {
            const auto image =
                juce::ImageFileFormat::loadFrom (file ("demo").getChildFile (juce::String (name) + ".png"));
            EXPECT_EQ (image.getWidth(), 1000) << name;
            EXPECT_EQ (image.getHeight(), 600) << name;
        }
    }

    const auto help = render ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("Usage: mqf9d-render"));
}
