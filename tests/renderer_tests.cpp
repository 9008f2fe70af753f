// Runs the built renderer on real files, as a user would.

#include "network.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// What one finished run of the renderer left: its exit code and the text it printed.
struct Run
{
    int exitCode;
    juce::String output;
};

// Runs the renderer to its end and returns what it printed, standard output and error together, as
// ChildProcess collects both by default.
Run render (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { MQF9D_RENDER };
    command.addArray (args);
    EXPECT_TRUE (process.start (command));
    // Reads until the output closes before waiting for the end. In the opposite order, a child
    // that fills the pipe would block while this side waits for it.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

/** Starts the renderer as a child of its own, its output discarded, so a test can signal it and
    read its own resource use. */
pid_t spawnRenderer (const juce::StringArray& args)
{
    // Holds the argument texts that argv points into. It is complete before the first pointer is
    // taken, since a later push_back could move the strings.
    std::vector<std::string> strings { MQF9D_RENDER };
    for (const auto& arg : args)
        strings.push_back (arg.toStdString());

    std::vector<char*> argv;
    for (auto& arg : strings)
        argv.push_back (arg.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Descriptors 1 and 2 are opened on /dev/null in the child alone; the test's own output is
    // untouched.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ (posix_spawn (&pid, MQF9D_RENDER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    // The child is still running here, so the caller has to collect it with waitFor.
    return pid;
}

struct Ended
{
    // The raw wait status, to be read with WIFEXITED, WIFSIGNALED and their companions; it is not
    // the exit code itself.
    int status;
    // Linux reports the largest resident size in kilobytes.
    long peakKilobytes;
};

// wait4 reports the use of this one child. The total for all children would give the largest of
// them, and a small run after a big one could not be measured.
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
    // These six fields make the plain 16-byte format chunk, lowest byte first as writeInt and
    // writeShort put them.
    fmt.writeShort ((short) formatTag);
    fmt.writeShort ((short) channels);
    fmt.writeInt (48000);
    // Worked out in 64 bits, because 65535 channels of 16 bits give 6,291,360,000 bytes a second,
    // more than an int holds. The casts then keep the low bits, which is enough for a header meant
    // to be refused.
    fmt.writeInt ((int) (48000LL * channels * bits / 8));
    fmt.writeShort ((short) (channels * bits / 8));
    fmt.writeShort ((short) bits);

    for (int i = 0; i < dataBytes; ++i)
        data.writeByte (0);

    const auto chunk = [&wav] (const char* name, const juce::MemoryOutputStream& body)
    {
        wav.write (name, 4);
        // A chunk states the size of its body without its own eight bytes. No padding is written,
        // so an odd body would leave the next chunk misaligned; callers pass 64, 60 or 0 bytes of
        // audio.
        wav.writeInt ((int) body.getDataSize());
        wav.write (body.getData(), body.getDataSize());
    };

    wav.write ("RIFF", 4);
    // The RIFF size counts "WAVE", two chunk headers and both bodies: with 64 bytes of audio, 4 +
    // 8 + 16 + 8 + 64 = 100.
    wav.writeInt (4 + 8 + (int) fmt.getDataSize() + 8 + dataBytes);
    wav.write ("WAVE", 4);
    // Both chunks are written either way; dataFirst merely swaps them, so the audio comes before
    // the format that describes it.
    chunk (dataFirst ? "data" : "fmt ", dataFirst ? data : fmt);
    chunk (dataFirst ? "fmt " : "data", dataFirst ? fmt : data);
    return wav.getMemoryBlock();
}

// Gives each test a folder of its own and the means to write inputs into it and read outputs back
// through JUCE. Several tests count the files in that folder, so whatever a test or the renderer
// leaves there matters.
class Renderer : public testing::Test
{
protected:
    juce::File file (const juce::String& name) const { return folder.getFile().getChildFile (name); }

    /** Writes a 1 kHz sine (0.5 peak) of `seconds` at 48 kHz, the second channel inverted. */
    juce::File writeSine (const juce::String& name, int channels, int bits, double seconds = 1.0) const
    {
        // One second makes 48000 frames; a fraction of a frame is dropped.
        juce::AudioBuffer<float> audio (channels, (int) (seconds * 48000.0));
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < audio.getNumSamples(); ++n)
                audio.setSample (c, n,
                                 (float) ((c % 2 == 0 ? 0.5 : -0.5) * std::sin (2.0 * M_PI * 1000.0 * n / 48000.0)));

        return writeAudio (name, audio, bits);
    }

    // The extension of `name` picks the format and `bits` the sample type. At 32 bits JUCE's WAV
    // writer stores floats, so values above 1, infinities and NaN survive in such a file.
    juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& audio, int bits,
                           const juce::StringPairArray& metadata = {}) const
    {
        const auto target = file (name);
        // The writer completes the header when it is destroyed at the end of this function, so the
        // file can be read once the call has returned.
        auto writer = writerFor (target, audio.getNumChannels(), bits, metadata);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return target;
    }

    // Shared by writeAudio and writeLongSine. The rate is fixed at 48 kHz, and the extension has
    // to be one of JUCE's basic formats, as the format found for it is used directly.
    static std::unique_ptr<juce::AudioFormatWriter> writerFor (const juce::File& target, int channels, int bits,
                                                               const juce::StringPairArray& metadata = {})
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (target.getFileExtension());
        auto stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), 48000.0, (unsigned int) channels, bits, metadata, 0));
        // The writer has taken over the stream and deletes it, so the local pointer must let go or
        // it would be deleted twice.
        stream.release();
        return writer;
    }

    /** A 1 kHz sine of `seconds`, written in blocks so that a long file never sits in memory. */
    juce::File writeLongSine (const juce::String& name, double seconds) const
    {
        const auto target = file (name);
        auto writer = writerFor (target, 2, 16);
        juce::AudioBuffer<float> block (2, 48000);

        // Goes in steps of one second, so a length with a fraction is rounded up to the next whole
        // second.
        for (int64_t start = 0; start < (int64_t) (seconds * 48000.0); start += block.getNumSamples())
        {
            // The phase comes from the position in the whole file, start + n, so the sine runs on
            // without a jump between blocks.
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
        // A file that cannot be opened gives an empty set, and a comparison of its keys then fails
        // instead of the test crashing.
        return reader == nullptr ? juce::StringPairArray() : reader->metadataValues;
    }

    // A file read whole into floats, with the rate and bit depth its header states.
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
        // An unreadable file gives no channels, no samples and a rate of 0, which the checks on
        // length, rate or level then report.
        if (reader == nullptr)
            return {};

        Audio audio { juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples),
                      reader->sampleRate, (int) reader->bitsPerSample };
        // Integer samples arrive as floats here. Exact comparisons between two files work because
        // both sides pass through the same conversion.
        reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
        return audio;
    }

    // Level of the second half of a channel relative to a sine of 0.5 peak, so an unchanged test
    // sine reads 0 dB. The first half is left out, as the filters are still settling there.
    static double levelDb (const juce::AudioBuffer<float>& audio, int channel)
    {
        const auto n = audio.getNumSamples();
        // The RMS of such a sine is 0.5 / sqrt (2), about 0.354 or -9.03 dB, which is taken off.
        // If half the peak comes out, the result is about -6.02 dB.
        return juce::Decibels::gainToDecibels ((double) audio.getRMSLevel (channel, n / 2, n / 2))
               - juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0));
    }

    // Supplies nothing but an unused path. SetUp makes a folder there, and TearDown removes it
    // with its contents.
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

    // Covers one and two channels, both containers, and integer as well as float samples.
    for (const auto& c : { Case { "mono16.wav", 1, 16 }, Case { "stereo24.wav", 2, 24 }, Case { "stereo32.wav", 2, 32 },
                           Case { "mono24.aiff", 1, 24 } })
    {
        const auto input = writeSine (c.name, c.channels, c.bits);
        // The output keeps the input's extension, so the container stays the same and rate, depth
        // and samples can be compared directly.
        const auto output = file (juce::String ("out-") + c.name);
        const auto run = render ({ "--power", "off", input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto in = read (input), out = read (output);
        EXPECT_EQ (out.rate, 48000.0) << c.name;
        EXPECT_EQ (out.bits, c.bits) << c.name;
        ASSERT_EQ (out.samples.getNumChannels(), c.channels) << c.name;
        ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples()) << c.name;

        // Demands equality, not closeness. With the power off the engine still delays the signal,
        // as the latency test shows, so a match at the same index also proves that the delay was
        // removed.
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
    // Combines the kept latency with blocks of 37 samples, a size that divides neither the length
    // nor the delay.
    ASSERT_EQ (render ({ "--power", "off", "--keep-latency", "--block", "37", input.getFullPathName(),
                         file ("late.wav").getFullPathName() })
                   .exitCode,
               0);

    const auto in = read (input), aligned = read (file ("aligned.wav")), late = read (file ("late.wav"));
    EXPECT_NEAR (levelDb (aligned.samples, 0), 0.0, 0.01);
    EXPECT_NEAR (levelDb (aligned.samples, 1), 0.0, 0.01);

    // Sums the product of input and output shifted by `lag`; the sum is largest where the two line
    // up. The range 1000 to 40000 skips the start of the output and keeps n + lag inside the
    // buffer.
    const auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (int n = 1000; n < 40000; ++n)
            sum += in.samples.getSample (0, n) * aligned.samples.getSample (0, n + lag);
        return sum;
    };
    // At 1 kHz one sample is 7.5 degrees of phase, so an output that was a sample early or late
    // would favour one of the neighbouring lags.
    EXPECT_GT (correlation (0), correlation (1));
    EXPECT_GT (correlation (0), correlation (-1));

    // Output sample n + 16 must equal input sample n, a delay of 16 samples whatever the block
    // size. Channel 1 is the inverted one, so swapped channels would fail as well.
    for (int n = 0; n + 16 < in.samples.getNumSamples(); ++n)
        ASSERT_EQ (late.samples.getSample (1, n + 16), in.samples.getSample (1, n)) << n;
}

TEST_F (Renderer, stepsAndProgramsFilterAsTheNetworkSays)
{
    // Six seconds leave three for settling before levelDb begins to measure.
    const auto input = writeSine ("in.wav", 1, 32, 6.0);
    struct Case
    {
        juce::StringArray options;
        // Indices into the component tables of network.h, worked out by hand from the options, so
        // the expected level does not pass through the renderer's own parsing.
        int lowCut, highCut, load;
    };

    // "telephone" means low cut 9 and high cut 0. "Warmth" sets a high cut of "12 KCS", but
    // --hicut 3 replaces it with "3 KCS", which is index 2. Lower case and a step without its unit
    // have to be understood on the way.
    for (const auto& c : { Case { { "--lowcut", "2000 cps", "--load", "600" }, 10, 10, 1 },
                           Case { { "--program", "telephone", "--double" }, 9, 0, 0 },
                           Case { { "--program", "Warmth", "--hicut", "3", "--block", "1" }, 0, 2, 0 } })
    {
        auto args = c.options;
        args.add (input.getFullPathName());
        args.add (file ("out.wav").getFullPathName());
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The ladder's response at 1 kHz is computed from its components and compared with the
        // level measured in the rendered file, within 0.05 dB.
        EXPECT_NEAR (levelDb (read (file ("out.wav")).samples, 0),
                     network::responseDb (c.lowCut, c.highCut, c.load, 1000.0), 0.05)
            << c.options.joinIntoString (" ");
    }
}

TEST_F (Renderer, badInputGetsOneLineAndLeavesTheOutputAlone)
{
    const auto stereo = writeSine ("in.wav", 2, 16);
    // Three channels of 100 silent frames, one channel more than the renderer takes.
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
    // A frame of two 12-bit samples is 3 bytes, so 60 bytes are 20 whole frames; the bit depth is
    // then the one thing to object to.
    const auto twelveBit = handMade ("twelve.wav", handMadeWav (1, 2, 12, false, 60));
    const auto doubleFloat = handMade ("double.wav", handMadeWav (3, 1, 64, false));
    const auto manyChannels = handMade ("many.wav", handMadeWav (1, 65535, 16, false));

    struct Case
    {
        // Put before the two file names. The message is looked for inside the printed line, so a
        // case may give just the telling part.
        juce::StringArray options;
        juce::File input;
        juce::String message;
    };

    // The block size 4294967297 is 2^32 + 1: cut to 32 bits it would turn into a valid 1, so the
    // number has to be checked before it is narrowed.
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
        { { "--block", "4294967297" }, stereo, "--block takes a whole number from 1 to 65536" },
        { { "--plot", file ("plot.wav").getFullPathName() }, stereo, "--plot draws a PNG picture: name it .png" },
        { { "--volume", "11" }, stereo, "unknown option --volume" },
    };

    const auto existing = file ("existing.wav");
    existing.replaceWithText ("keep");

    for (const auto& c : cases)
    {
        // Each case runs twice, onto a file that exists and onto a new name, as the two can go
        // wrong in different ways: one by overwriting, the other by leaving a stub.
        for (const auto& output : { existing, file ("new.wav") })
        {
            auto args = c.options;
            args.add (c.input.getFullPathName());
            args.add (output.getFullPathName());
            const auto run = render (args);

            EXPECT_NE (run.exitCode, 0) << c.message;
            EXPECT_TRUE (run.output.startsWith ("mqf9d-render: ")) << run.output;
            EXPECT_TRUE (run.output.contains (c.message)) << run.output;
            // With the final line break trimmed there must be no other, which is what makes the
            // message a single line.
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        }

        EXPECT_EQ (existing.loadFileAsString(), "keep") << c.message;
        EXPECT_FALSE (file ("new.wav").exists()) << c.message;
    }

    // The seven inputs and existing.wav make eight, so a temporary file left by one of the runs
    // would raise the count.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 8) << "no temporary files left behind";

    // An empty argument, as a shell passes "" (JUCE's child processes leave empty ones out).
    juce::ChildProcess shell;
    // In the shell's command $0 is the renderer and $1 the input, and the quoted '' survives as an
    // empty output name. 2>&1 joins the error text to the output that is read.
    ASSERT_TRUE (shell.start (
        juce::StringArray { "sh", "-c", "exec \"$0\" \"$1\" '' 2>&1", MQF9D_RENDER, stereo.getFullPathName() }));
    EXPECT_EQ (shell.readAllProcessOutput().trim(), "mqf9d-render: the output file name is empty");
    EXPECT_TRUE (shell.waitForProcessToFinish (10000));
    EXPECT_EQ (shell.getExitCode(), 1u);

    juce::ChildProcess emptyProgram;
    // Here the empty text is the value of --program, which must be reported as an unknown name and
    // not be taken for an option without a value.
    ASSERT_TRUE (
        emptyProgram.start (juce::StringArray { "sh", "-c", "exec \"$0\" --program '' \"$1\" \"$2\" 2>&1", MQF9D_RENDER,
                                                stereo.getFullPathName(), file ("new.wav").getFullPathName() }));
    EXPECT_TRUE (emptyProgram.readAllProcessOutput().startsWith ("mqf9d-render: unknown program \"\"; valid: Default"));
    EXPECT_FALSE (file ("new.wav").exists());
}

TEST_F (Renderer, aFileShorterThanItsHeaderIsProcessedAsFarAsItGoesWithAWarning)
{
    const auto input = writeSine ("short.wav", 2, 16, 1.0);
    juce::MemoryBlock bytes;
    input.loadFileAsData (bytes);
    // Finds the id of the audio chunk; its 32-bit size follows four bytes later.
    const auto data = std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("data");
    ASSERT_NE (data, std::string_view::npos);
    const uint32_t claimsFourGigabytes = 0xfffffff0u;
    // The size now claims 4294967280 bytes, or 1073741820 stereo frames of 16 bits, while the file
    // still holds 48000.
    std::memcpy (static_cast<char*> (bytes.getData()) + data + 4, &claimsFourGigabytes, 4);
    input.replaceWithData (bytes.getData(), bytes.getSize());

    const auto run = render ({ input.getFullPathName(), file ("out.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("warning: '" + input.getFullPathName()
                                      + "' is shorter than its header says: it holds 48000 of "))
        << run.output;
    EXPECT_EQ (read (file ("out.wav")).samples.getNumSamples(), 48000);
    // 48000 frames of 4 bytes are 192000 bytes. An output sized by the header's claim, or filled
    // up with silence to reach it, would be far beyond this limit.
    EXPECT_LT (file ("out.wav").getSize(), 300000);
}

TEST_F (Renderer, memoryStaysBoundedWhateverTheLength)
{
    const auto shortFile = writeLongSine ("short.wav", 1.0);
    const auto longFile = writeLongSine ("long.wav", 600.0); // ten minutes: 230 MB as floats in memory

    // The short run measures what the program needs in any case, such as its code and libraries.
    const auto shortRun =
        waitFor (spawnRenderer ({ shortFile.getFullPathName(), file ("short-out.wav").getFullPathName() }));
    const auto longRun =
        waitFor (spawnRenderer ({ longFile.getFullPathName(), file ("long-out.wav").getFullPathName() }));

    ASSERT_TRUE (WIFEXITED (longRun.status) && WEXITSTATUS (longRun.status) == 0);
    // The same format and number of frames give the same size, which shows that the long file was
    // rendered to its end.
    EXPECT_EQ (file ("long-out.wav").getSize(), longFile.getSize());
    // Subtracting the short run leaves the memory that grows with length. The limit is 16 MB,
    // where holding the ten minutes as floats would take 230.
    EXPECT_LT (longRun.peakKilobytes - shortRun.peakKilobytes, 16 * 1024) << "peak memory, long against short, in kB";
}

TEST_F (Renderer, anOutputTooLargeForItsFormatIsRefusedBeforeAnyWork)
{
    // A sparse file takes no disk space: a 16-bit stereo WAV of almost 4 GB of silence.
    auto header = handMadeWav (1, 2, 16, false, 0);
    const uint32_t dataBytes = 0xfffffff0u;
    // With no audio in the block and the data chunk last, the final four bytes of the header are
    // that chunk's size.
    std::memcpy (static_cast<char*> (header.getData()) + header.getSize() - 4, &dataBytes, 4);
    const auto input = file ("huge.wav");
    input.replaceWithData (header.getData(), header.getSize());
    // truncate extends the file to its claimed length; the added part reads as zeros.
    ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), (off_t) header.getSize() + dataBytes), 0);

    // The AIFF needs 46 bytes beside its 4294967280 bytes of audio, and the sum, 4294967326, is
    // more than the 4294967295 that its 32-bit size can state.
    const auto run = render ({ input.getFullPathName(), file ("huge.aiff").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("would be larger than 4 GB, which AIFF cannot hold: name it .wav")) << run.output;
    EXPECT_FALSE (run.output.contains ("Rendering")) << "refused before any work";
    // The input stays alone in the folder: neither an output nor a temporary file was created.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (Renderer, clippingIsCountedAndFloatOutputKeepsThePeaks)
{
    // A full-scale square wave overshoots in the filter.
    juce::AudioBuffer<float> square (1, 48000);
    // The sign changes every 240 samples, which makes a 100 Hz square wave at 48 kHz.
    for (int n = 0; n < square.getNumSamples(); ++n)
        square.setSample (0, n, (n / 240) % 2 == 0 ? 1.0f : -1.0f);
    const auto input = writeAudio ("square.wav", square, 16);

    const auto clipped = render ({ input.getFullPathName(), file ("out16.wav").getFullPathName() });
    EXPECT_EQ (clipped.exitCode, 0);
    EXPECT_TRUE (clipped.output.matchesWildcard ("mqf9d-render: warning: * samples clipped at full scale (peak 1.*, "
                                                 "*dBFS); --float writes a 32-bit float WAV that keeps them*",
                                                 false))
        << clipped.output;
    // The number that follows "warning: " is the count of clipped samples; getLargeIntValue stops
    // at the first character that is no digit.
    EXPECT_GT (clipped.output.fromFirstOccurrenceOf ("warning: ", false, false).getLargeIntValue(), 100);

    const auto kept = render ({ "--float", input.getFullPathName(), file ("out32.wav").getFullPathName() });
    EXPECT_EQ (kept.exitCode, 0);
    EXPECT_FALSE (kept.output.contains ("clipped")) << kept.output;
    const auto out = read (file ("out32.wav"));
    EXPECT_EQ (out.bits, 32);
    // The peak above 1.0 must be in the file itself; a render that clipped first and then wrote
    // floats would print no warning and still fail here.
    EXPECT_GT (out.samples.getMagnitude (0, out.samples.getNumSamples()), 1.0f);

    const auto notWav = render ({ "--float", input.getFullPathName(), file ("out.aiff").getFullPathName() });
    EXPECT_EQ (notWav.exitCode, 1);
    EXPECT_EQ (notWav.output.trim(), "mqf9d-render: --float writes a WAV file: name the output .wav");
}

TEST_F (Renderer, aFloatFileWithSamplesThatAreNoNumbersGivesOnlyNumbers)
{
    juce::AudioBuffer<float> audio (2, 4800);
    for (int n = 0; n < audio.getNumSamples(); ++n)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, n, 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * n / 48000.0));
    // One NaN and two infinities of opposite sign, at separate places and in both channels, so
    // that each has to be dealt with apart from the others.
    audio.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 2000, std::numeric_limits<float>::infinity());
    audio.setSample (0, 3000, -std::numeric_limits<float>::infinity());
    const auto input = writeAudio ("bad.wav", audio, 32);

    const auto result = render ({ input.getFullPathName(), file ("out.wav").getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    const auto out = read (file ("out.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), 4800);
    // Looks at the whole output, not just at the three places: one such value inside a recursive
    // filter would otherwise spread to the samples after it.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < out.samples.getNumSamples(); ++n)
            ASSERT_TRUE (std::isfinite (out.samples.getSample (c, n))) << "channel " << c << ", sample " << n;
}

// The renderer runs the engine as the plug-ins do: an absurd sample in a float file (1e10 and up, to
// the largest a float holds) is gone from the output within a few hundred samples.
TEST_F (Renderer, anAbsurdSampleInAFloatFileIsGoneWithinAFewHundredSamples)
{
    // Two seconds leave ample room after the bad sample at 1000 to see whether the output comes
    // back and stays back.
    constexpr int length = 2 * 48000, bad = 1000;

    // From a value a filter could still work through up to 3e38, close to the largest float of
    // about 3.4e38, where further arithmetic in float overflows.
    for (const auto magnitude : { 1e10f, 1e15f, 1e21f, 1e30f, 3e38f })
    {
        juce::AudioBuffer<float> audio (1, length);
        for (int n = 0; n < length; ++n)
            audio.setSample (0, n, 0.5f * (float) std::sin (2.0 * M_PI * 200.0 * n / 48000.0));
        audio.setSample (0, bad, magnitude);
        const auto input = writeAudio ("spike.wav", audio, 32);

        // Float output is needed here: integer samples would clip at 1.0 and hide a long decay.
        // The low cut puts the slowest part of the filter in the path.
        const auto result =
            render ({ "--lowcut", "50 CPS", "--float", input.getFullPathName(), file ("out.wav").getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto out = read (file ("out.wav"));
        ASSERT_EQ (out.samples.getNumSamples(), length);

        int lastLoud = -1;
        // Written as a negated comparison so that NaN counts as loud too; std::abs (x) >= 2.0f
        // would be false for it and let it pass.
        for (int n = 0; n < length; ++n)
            if (! (std::abs (out.samples.getSample (0, n)) < 2.0f))
                lastLoud = n;
        // The last loud sample must lie before index 1400. If none is loud, lastLoud stays -1 and
        // the check passes.
        EXPECT_LT (lastLoud, bad + 400) << magnitude;
    }
}

TEST_F (Renderer, anInterruptedRenderLeavesNothingBehind)
{
    // Five minutes of audio keep the renderer busy long enough to be interrupted in the middle of
    // its work.
    const auto input = writeLongSine ("in.wav", 300.0);
    const auto target = file ("out.wav");

    // SIGQUIT ends a process with a core dump by default. The spawned renderer inherits this
    // limit, so none is written.
    const rlimit noCoreDumps { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCoreDumps);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
    {
        // Puts the earlier output back before each signal, so the rounds do not depend on one
        // another.
        ASSERT_TRUE (target.replaceWithText ("an earlier render"));
        const auto pid = spawnRenderer ({ input.getFullPathName(), target.getFullPathName() });

        // Signalled once the temporary output exists.
        for (int i = 0; i < 200 && folder.getFile().getNumberOfChildFiles (juce::File::findFiles) < 3; ++i)
            juce::Thread::sleep (10);

        // The input and the target make two files, and the third that the loop waits for is the
        // temporary one. The wait gives up after 200 rounds of 10 ms, about two seconds.
        kill (pid, signalNumber);
        const auto ended = waitFor (pid);

        // The process has to end by the signal itself and not by an ordinary exit after cleaning
        // up, so that a calling shell can tell it was interrupted.
        EXPECT_TRUE (WIFSIGNALED (ended.status) && WTERMSIG (ended.status) == signalNumber) << signalNumber;
        EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 2) << "the temporary file is gone";
        EXPECT_EQ (target.loadFileAsString(), "an earlier render");
    }
}

TEST_F (Renderer, aFileSizeLimitIsAnErrorThatLeavesTheOldOutputAndNoTemporaryFile)
{
    // Two seconds of 16-bit stereo are 384000 bytes, well beyond the limit of 102400 set below.
    const auto input = writeSine ("in.wav", 2, 16, 2.0);
    const auto target = file ("out.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier render"));

    // As "ulimit -f 100" sets it; the renderer inherits it.
    rlimit previous {};
    getrlimit (RLIMIT_FSIZE, &previous);
    // Lowers the soft limit alone. The hard limit stays, which is what allows the old value to be
    // put back afterwards.
    const rlimit limited { 100 * 1024, previous.rlim_max };
    setrlimit (RLIMIT_FSIZE, &limited);
    const auto run = render ({ input.getFullPathName(), target.getFullPathName() });
    // Restored straight after the run, since the limit holds for this test process and its later
    // files as well.
    setrlimit (RLIMIT_FSIZE, &previous);

    // Passing the limit raises SIGXFSZ, which kills a process by default. An exit code of 1 with a
    // message means that the renderer survived it and saw the failed write.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.output.trim(), "mqf9d-render: cannot write '" + target.getFullPathName() + "': file too large");
    EXPECT_EQ (target.loadFileAsString(), "an earlier render");
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left";
}

TEST_F (Renderer, metadataGoesFromInputToOutput)
{
    juce::StringPairArray wavMetadata;
    wavMetadata.set (juce::WavAudioFormat::bwavDescription, "Take 3");
    wavMetadata.set (juce::WavAudioFormat::bwavOriginator, "Studio B");
    wavMetadata.set (juce::WavAudioFormat::riffInfoTitle, "Verse");
    // One cue point at frame 24000, the middle of the file.
    wavMetadata.set ("NumCuePoints", "1");
    wavMetadata.set ("Cue0Identifier", "1");
    wavMetadata.set ("Cue0Offset", "24000");

    juce::StringPairArray aiffMetadata;
    // In an AIFF, JUCE writes cue points and their labels as markers, so the label's identifier
    // has to match that of its cue.
    aiffMetadata.set ("NumCuePoints", "1");
    aiffMetadata.set ("NumCueLabels", "1");
    aiffMetadata.set ("Cue0Identifier", "1");
    aiffMetadata.set ("Cue0Offset", "24000");
    aiffMetadata.set ("CueLabel0Identifier", "1");
    aiffMetadata.set ("CueLabel0Text", "chorus");

    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();

    // The keys listed are the ones compared; other entries that JUCE adds or renumbers while
    // reading do not matter here.
    for (const auto& [name, metadata, keys] :
         { std::tuple { "tagged.wav", wavMetadata,
                        juce::StringArray { "bwav description", "bwav originator", "INAM", "Cue0Offset" } },
           std::tuple { "tagged.aiff", aiffMetadata, juce::StringArray { "Cue0Offset", "CueLabel0Text" } } })
    {
        const auto input = writeAudio (name, audio, 24, metadata);
        const auto output = file (juce::String ("out-") + name);
        ASSERT_EQ (render ({ input.getFullPathName(), output.getFullPathName() }).exitCode, 0);

        // Read back with JUCE's reader, the counterpart of the writer that made the input, so both
        // sides use the same key names.
        const auto carried = metadataOf (output);
        for (const auto& key : keys)
            EXPECT_EQ (carried[key], metadata[key]) << name << " " << key;
    }
}

TEST_F (Renderer, stepOptionsApplyOnTopOfTheProgramInAnyOrder)
{
    const auto input = writeSine ("in.wav", 1, 24);
    // A program sets all the steps. Were the arguments applied one after another, "Telephone"
    // would put the low cut back to "1500 CPS" here, and this file would differ from the second.
    const auto first = render (
        { "--lowcut", "off", "--program", "Telephone", input.getFullPathName(), file ("a.wav").getFullPathName() });
    const auto second = render (
        { "--program", "Telephone", "--lowcut", "off", input.getFullPathName(), file ("b.wav").getFullPathName() });
    // An option given twice takes its last value, written either way.
    const auto third = render ({ "--lowcut", "2000", "--program", "Telephone", "--lowcut=off", input.getFullPathName(),
                                 file ("c.wav").getFullPathName() });
    ASSERT_EQ (first.exitCode, 0);
    ASSERT_EQ (second.exitCode, 0);
    ASSERT_EQ (third.exitCode, 0);

    // "Telephone" with its low cut "Off": the high cut at "1.5 KCS" alone.
    EXPECT_NEAR (levelDb (read (file ("a.wav")).samples, 0), network::responseDb (0, 0, 0, 1000.0), 0.05);
    // The whole files are compared, so the order and spelling of the options must not change a
    // single byte.
    EXPECT_EQ (file ("a.wav").loadFileAsString(), file ("b.wav").loadFileAsString());
    EXPECT_EQ (file ("a.wav").loadFileAsString(), file ("c.wav").loadFileAsString());
}

TEST_F (Renderer, anOutputThatIsALinkIsWrittenThroughToItsTarget)
{
    const auto input = writeSine ("in.wav", 1, 16);
    const auto target = file ("renders/final.wav");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithText ("older"));
    // JUCE calls this on the target and takes the link to be created: out.wav becomes a link to
    // renders/final.wav.
    ASSERT_TRUE (target.createSymbolicLink (file ("out.wav"), true));

    ASSERT_EQ (render ({ input.getFullPathName(), file ("out.wav").getFullPathName() }).exitCode, 0);
    // Renaming a finished temporary file onto out.wav would have replaced the link with an
    // ordinary file and left the target as it was.
    EXPECT_TRUE (file ("out.wav").isSymbolicLink());
    EXPECT_EQ (read (target).samples.getNumSamples(), 48000);
    // A temporary file made beside the real target would be in this folder, so it is the one to
    // count.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1)
        << "no temporary file left";
}

TEST_F (Renderer, rendersTheDemoWithAPlotPerProgram)
{
    // Without an input file the renderer makes its own demo signal and renders it through the four
    // programs into the folder given.
    const auto run = render ({ "--out", file ("demo").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto* name : { "demo-input", "Default", "RemoveRumble", "Warmth", "Telephone" })
    {
        const auto audio = read (file ("demo").getChildFile (juce::String (name) + ".wav"));
        EXPECT_EQ (audio.samples.getNumSamples(), 8 * 48000) << name;

        // The input of the demo comes as audio alone; a picture is expected for each of the
        // programs.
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

//==============================================================================
namespace
{
/** Files written and read chunk by chunk, independently of the renderer, so that a test can make
    what no writer would and see every byte that comes out. */
namespace bytes
{
    // The lowest n bytes of v, lowest first: little (0x1234, 2) gives 0x34, 0x12. Higher bytes are
    // dropped without notice.
    std::string little (uint64_t v, int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i, v >>= 8)
            s += (char) (v & 0xff);
        return s;
    }

    // The same bytes the other way round, for AIFF: big (0x1234, 2) gives 0x12, 0x34.
    std::string big (uint64_t v, int n)
    {
        auto s = little (v, n);
        std::reverse (s.begin(), s.end());
        return s;
    }

    // The body is kept without the eight header bytes and without padding, so chunks of a WAV and
    // an AIFF can be compared alike.
    struct Chunk
    {
        std::string id, body;
        bool operator== (const Chunk&) const = default;
    };

    // Puts a RIFF or FORM file together from its chunks; `wav` selects the outer id and the byte
    // order of the sizes, while the bodies must already be in the right order.
    std::string container (bool wav, const std::string& form, const std::vector<Chunk>& chunks)
    {
        std::string body = form;
        // An odd body is followed by a zero that its own size does not count but the container's
        // does: the 3 bytes of "odd" take 8 + 3 + 1 = 12.
        for (const auto& c : chunks)
            body += c.id + (wav ? little (c.body.size(), 4) : big (c.body.size(), 4)) + c.body
                    + (c.body.size() % 2 ? std::string (1, '\0') : "");
        return (wav ? "RIFF" + little (body.size(), 4) : "FORM" + big (body.size(), 4)) + body;
    }

    // Splits a file into its chunks in file order, the reverse of container. The first four bytes
    // decide the byte order of the sizes, not the file's name.
    std::vector<Chunk> chunksOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        const std::string s (static_cast<const char*> (block.getData()), block.getSize());
        const auto wav = s.substr (0, 4) == "RIFF";
        std::vector<Chunk> chunks;

        // Starts after the outer id, size and form type, and goes on while a whole chunk header is
        // left.
        for (size_t at = 12; at + 8 <= s.size();)
        {
            uint64_t size = 0;
            // Collects the size from its lowest byte up, which is the first byte in a WAV and the
            // last in an AIFF. The cast to unsigned char keeps bytes from 0x80 up from spreading
            // their sign into the higher ones.
            for (int i = 0; i < 4; ++i)
                size |= (uint64_t) (unsigned char) s[at + 4 + (size_t) (wav ? i : 3 - i)] << (8 * i);
            // If a size claims more than the file has, substr gives what there is, and the step
            // below then ends the loop.
            chunks.push_back ({ s.substr (at, 4), s.substr (at + 8, size) });
            at += 8 + size + (size & 1);
        }

        return chunks;
    }

    // Makes a format chunk of 16 bytes or, with validBits given, the extensible one of 40. In that
    // case the outer tag is 0xfffe and the real tag moves into the subtype.
    std::string wavFormat (int tag, int channels, uint32_t rate, int bits, int validBits = 0)
    {
        // Stereo at 48 kHz and 32 bits gives frames of 8 bytes and 384000 bytes a second.
        const auto plain = little ((uint64_t) (validBits ? 0xfffe : tag), 2) + little ((uint64_t) channels, 2)
                           + little (rate, 4) + little (rate * (uint64_t) (channels * bits / 8), 4)
                           + little ((uint64_t) (channels * bits / 8), 2) + little ((uint64_t) bits, 2);

        if (validBits == 0)
            return plain;

        // WAVE_FORMAT_EXTENSIBLE, front left and right, and the KSDATAFORMAT subtype's GUID.
        return plain + little (22, 2) + little ((uint64_t) validBits, 2) + little (3, 4) + little ((uint64_t) tag, 2)
               + std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }

    const std::string rate48k ("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10); // 48000 as an 80-bit extended float

    // The plain chunk is 18 bytes. An AIFF-C adds its four-letter compression type and an empty
    // name padded to two bytes, 24 in all.
    std::string aiffCommon (int channels, uint32_t frames, int bits, const std::string& compression = {})
    {
        return big ((uint64_t) channels, 2) + big (frames, 4) + big ((uint64_t) bits, 2) + rate48k
               + (compression.empty() ? "" : compression + std::string (2, '\0'));
    }

    /** Deterministic noise: every bit pattern a sample can have, more or less. */
    std::string noise (size_t size)
    {
        // Starts from the same seed on each call, so a shorter result is the beginning of a longer
        // one, and inputs are identical from run to run.
        std::mt19937 random (7);
        std::string s (size, '\0');
        for (auto& c : s)
            c = (char) (random() & 0xff);
        return s;
    }

    // Turns each sample's bytes round, 01 02 03 04 into 04 03 02 01, which converts between WAV
    // and AIFF order. A sample cut off at the end stays as it is.
    std::string swapEach (std::string s, int bytesPerSample)
    {
        for (size_t i = 0; i + (size_t) bytesPerSample <= s.size(); i += (size_t) bytesPerSample)
            std::reverse (s.begin() + (long) i, s.begin() + (long) i + bytesPerSample);
        return s;
    }
} // namespace bytes

// Adds raw files to the fixture: inputs made of chosen bytes, where Renderer can offer just what
// JUCE's writers produce.
class RendererFiles : public Renderer
{
protected:
    juce::File make (const juce::String& name, const std::string& content) const
    {
        const auto f = file (name);
        f.replaceWithData (content.data(), content.size());
        return f;
    }

    ::Run renderTo (const juce::File& input, const juce::String& output, juce::StringArray options = {}) const
    {
        // The options come before the two names. The list was passed by value, so adding to it
        // leaves the caller's untouched.
        options.add (input.getFullPathName());
        options.add (file (output).getFullPathName());
        return render (options);
    }
};
} // namespace

TEST_F (RendererFiles, everyChunkComesThroughAsItWasAndNothingIsAdded)
{
    using namespace bytes;
    const auto frames = 4800;

    // bext version 2 (loudness values and a UMID), INFO items of odd length, a cue chunk whose count
    // claims a billion points, a fact chunk, and a WAVE_FORMAT_EXTENSIBLE header of 24 valid bits in 32.
    std::string info = "INFO";
    // Each item holds ten characters and a closing zero, 11 bytes, so the second zero is padding.
    // It has to come through although no size counts it but that of the list.
    for (const auto* key :
         { "IART", "ICMT", "ICOP", "ICRD", "IENG", "IGNR", "IKEY", "INAM", "IPRD", "ISBJ", "ISFT", "ISRC", "ITCH" })
        info += key + little (11, 4) + "ten chars!" + std::string (2, '\0');
    auto bext = noise (602);
    // The version number of a bext chunk sits at byte 346, after the text, date, time and time
    // reference fields; the rest is noise, which shows any byte that was rewritten.
    bext.replace (346, 2, little (2, 2));
    // The body has room for a single cue point of 24 bytes, so a reader that believed the count
    // would run far beyond it.
    const auto cue = little (1000000000, 4) + noise (24);

    struct Case
    {
        const char* name;
        std::string content;
    };

    // The 8-bit case has 4801 bytes of audio, an odd number that needs padding. The float case
    // uses 0.5, -0.25 and zeros, because random bits would include patterns that are no numbers,
    // and those are not passed through unchanged.
    const Case cases[] = {
        { "extensible.wav", container (true, "WAVE",
                                       { { "fmt ", wavFormat (1, 2, 48000, 32, 24) },
                                         { "bext", bext },
                                         { "fact", little (frames, 4) },
                                         { "data", noise (frames * 8) },
                                         { "LIST", info },
                                         { "cue ", cue } }) },
        { "unsigned8.wav",
          container (true, "WAVE", { { "fmt ", wavFormat (1, 1, 48000, 8) }, { "data", noise (frames + 1) } }) },
        { "int32.wav",
          container (true, "WAVE", { { "fmt ", wavFormat (1, 2, 48000, 32) }, { "data", noise (frames * 8) } }) },
        { "little.aifc", container (false, "AIFC",
                                    { { "FVER", big (0xa2805140, 4) },
                                      { "COMM", aiffCommon (1, frames, 16, "sowt") },
                                      { "ANNO", "odd" },
                                      { "SSND", std::string (8, '\0') + noise (frames * 2) } }) },
        { "float.aifc", container (false, "AIFC",
                                   { { "FVER", big (0xa2805140, 4) },
                                     { "COMM", aiffCommon (1, frames, 32, "fl32") },
                                     { "SSND", std::string (8, '\0') + big (0x3f000000, 4) + big (0xbe800000, 4)
                                                   + std::string ((frames - 2) * 4, '\0') } }) },
    };

    for (const auto& c : cases)
    {
        const auto input = make (c.name, c.content);
        const auto output = juce::String ("out-") + c.name;
        // With the power off the samples pass unchanged, so a difference in the output comes from
        // reading or writing.
        const auto run = renderTo (input, output, { "--power", "off" });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_EQ (run.output, "") << c.name;
        // Ids, bodies and their order must match, so a chunk that was added, dropped or moved
        // fails as well.
        EXPECT_TRUE (chunksOf (file (output)) == chunksOf (input)) << c.name;
    }

    // Thirty thousand AIFF markers come through in linear time.
    std::string markers = big (30000, 2);
    // A marker takes 12 bytes: a 2-byte number, a 4-byte position, a length byte and five letters
    // such as "mark7". That is even, so no padding is needed between them.
    for (uint32_t i = 0; i < 30000; ++i)
        markers += big (i + 1, 2) + big (i, 4) + big (5, 1) + "mark" + std::to_string (i % 10);

    const auto marked = make ("marked.aiff", container (false, "AIFF",
                                                        { { "COMM", aiffCommon (1, 48000, 16) },
                                                          { "MARK", markers },
                                                          { "SSND", std::string (8, '\0') + noise (96000) } }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (renderTo (marked, "out-marked.aiff", { "--power", "off" }).exitCode, 0);
    // With 30,000 markers, comparing each with all the others would take hundreds of millions of
    // steps; the limit leaves time for a single pass.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << "milliseconds for 30,000 markers";
    EXPECT_TRUE (chunksOf (file ("out-marked.aiff")) == chunksOf (marked));
}

TEST_F (RendererFiles, aFileIsWhatItsHeaderSaysAndKeepsItsSampleFormatAcrossKinds)
{
    using namespace bytes;
    const auto data = noise (4800 * 4);

    // A 32-bit integer WAV named .aiff; its AIFF output holds the same samples, big-endian.
    const auto misnamed =
        make ("int32.aiff", container (true, "WAVE", { { "fmt ", wavFormat (1, 1, 48000, 32) }, { "data", data } }));
    // The input is read as the WAV its first bytes announce in spite of its name, while the
    // output's kind follows from the name given for it.
    ASSERT_EQ (renderTo (misnamed, "out.aiff", { "--power", "off" }).exitCode, 0);
    const auto aiff = chunksOf (file ("out.aiff"));
    ASSERT_EQ (aiff.size(), 2u);
    EXPECT_EQ (aiff[0], (Chunk { "COMM", aiffCommon (1, 4800, 32) }));
    // The eight zero bytes are the offset and block size that open an AIFF sound chunk; after them
    // come the same samples with their bytes reversed.
    EXPECT_EQ (aiff[1], (Chunk { "SSND", std::string (8, '\0') + swapEach (data, 4) }));

    // ... and back to a WAV, the same bytes as it came in.
    ASSERT_EQ (renderTo (file ("out.aiff"), "back.wav", { "--power", "off" }).exitCode, 0);
    // Noise fills all 32 bits of each sample, so a step through 24-bit or single-precision values
    // on the way would have lost the low ones.
    EXPECT_EQ (chunksOf (file ("back.wav")), chunksOf (misnamed));

    // 32-bit integer clips as 16 and 24-bit do.
    std::string square;
    // Alternates between the largest and the smallest 32-bit integer, 0x7fffffff and 0x80000000,
    // at 100 Hz.
    for (int n = 0; n < 48000; ++n)
        square += little ((n / 240) % 2 == 0 ? 0x7fffffffu : 0x80000000u, 4);
    const auto loud =
        make ("loud.wav", container (true, "WAVE", { { "fmt ", wavFormat (1, 1, 48000, 32) }, { "data", square } }));
    const auto clipped = renderTo (loud, "loud-out.wav");
    EXPECT_EQ (clipped.exitCode, 0);
    EXPECT_TRUE (clipped.output.contains ("samples clipped at full scale")) << clipped.output;
    // The format chunk must be the input's: clipping does not turn the output into a float file.
    EXPECT_EQ (chunksOf (file ("loud-out.wav"))[0].body, wavFormat (1, 1, 48000, 32));

    // An AIFF cut short says so, as a WAV does.
    const auto full = container (
        false, "AIFF", { { "COMM", aiffCommon (1, 4800, 16) }, { "SSND", std::string (8, '\0') + noise (9600) } });
    // Drops half of the 9600 bytes of sound and leaves the sizes in the headers alone, so 2400 of
    // 4800 frames remain.
    const auto cut = make ("cut.aiff", full.substr (0, full.size() - 4800));
    const auto run = renderTo (cut, "cut-out.aiff");
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("is shorter than its header says: it holds 2400 of 4800 sample frames"))
        << run.output;
}

TEST_F (RendererFiles, damagedAndUnusableFilesAreNamedForWhatIsWrong)
{
    using namespace bytes;
    // Wraps any format chunk, broken or not, in an otherwise proper WAV, so the format is the one
    // thing that can be refused.
    const auto withFormat = [] (const std::string& format) {
        return container (true, "WAVE", { { "fmt ", format }, { "data", noise (64) } });
    };

    // A folder whose name looks like that of an audio file, so the name does not give it away.
    const auto folderInput = file ("a folder.wav");
    ASSERT_TRUE (folderInput.createDirectory());

    struct Case
    {
        juce::File input;
        juce::String message;
    };

    // Each message has to name the actual fault. In the RF64 case the data chunk's 32-bit size is
    // all ones, which refers to the 64-bit size in ds64; that claims 9223372036854775806 bytes,
    // where adding even a small offset would overflow a signed 64-bit number.
    const Case cases[] = {
        { make ("short-format.wav", withFormat (wavFormat (1, 2, 48000, 16).substr (0, 14))),
          "its WAV header is damaged (a format chunk of 14 bytes)" },
        { make ("rate0.wav", withFormat (wavFormat (1, 2, 0, 16))),
          "its sample rate, 0 Hz, is not supported (8000 to 768000 Hz are)" },
        { make ("rate4e9.wav", withFormat (wavFormat (1, 2, 4000000000u, 16))),
          "its sample rate, 4000000000 Hz, is not supported" },
        { make ("ulaw.aifc",
                container (false, "AIFC",
                           { { "COMM", aiffCommon (1, 16, 8, "ulaw") }, { "SSND", std::string (24, '\0') } })),
          "compressed samples (AIFF-C 'ulaw') are not supported" },
        { make ("fl64.aifc",
                container (false, "AIFC",
                           { { "COMM", aiffCommon (1, 2, 64, "fl64") }, { "SSND", std::string (24, '\0') } })),
          "': 64-bit float samples are not supported (8, 16, 24 and 32-bit integer and 32-bit float are)" },
        { make ("rate-infinite.aiff", container (false, "AIFF",
                                                 { { "COMM", big (1, 2) + big (2, 4) + big (16, 2)
                                                                 + std::string ("\x7f\xff\x80\0\0\0\0\0\0\0", 10) },
                                                   { "SSND", std::string (12, '\0') } })),
          "': its sample rate is not supported (8000 to 768000 Hz are)" },
        { make ("rate-huge.aiff", container (false, "AIFF",
                                             { { "COMM", big (1, 2) + big (2, 4) + big (16, 2)
                                                             + std::string ("\x50\x00\xbb\x80\0\0\0\0\0\0", 10) },
                                               { "SSND", std::string (12, '\0') } })),
          "': its sample rate is not supported (8000 to 768000 Hz are)" },
        { make ("ds64-huge.wav", "RF64" + little (0xffffffffu, 4) + "WAVE" + "ds64" + little (28, 4) + little (0, 8)
                                     + little (0x7ffffffffffffffeull, 8) + little (0, 8) + little (0, 4) + "fmt "
                                     + little (16, 4) + wavFormat (1, 2, 48000, 16) + "data" + little (0xffffffffu, 4)
                                     + noise (19000)),
          "its WAV header is damaged (its 'data' chunk claims 9223372036854775806 bytes)" },
        { make (
              "junk.wav", "RIFF" + little (4 + 8 * 70000 + 24 + 8 + 64, 4) + "WAVE" +
                              []
                              {
                                  std::string junk;
                                  // 70000 empty chunks of 8 bytes exceed the 65536 that are
                                  // accepted, at a cost of 560000 bytes of file.
                                  for (int i = 0; i < 70000; ++i)
                                      junk += "JUNK" + little (0, 4);
                                  return junk;
                              }()
                              + "fmt " + little (16, 4) + wavFormat (1, 2, 48000, 16) + "data" + little (64, 4)
                              + noise (64)),
          "its WAV header is damaged (more than 65536 chunks besides the audio)" },
        { folderInput, "': it is a folder" },
    };

    for (const auto& c : cases)
    {
        const auto run = renderTo (c.input, "out.wav");
        EXPECT_EQ (run.exitCode, 1) << c.message;
        EXPECT_TRUE (run.output.startsWith ("mqf9d-render: cannot read '")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }

    // The cases share one output name, so a single check at the end covers them together.
    EXPECT_FALSE (file ("out.wav").exists());
}

TEST_F (RendererFiles, anAiffClaimingMoreFramesThanItsSoundChunkHoldsEndsWithTheChunk)
{
    using namespace bytes;
    const auto sound = noise (4800 * 2);
    // Two chunks placed after the sound, which would be read as audio if the frame count of the
    // header were believed.
    const Chunk mark { "MARK", big (0, 2) }, appl { "APPL", "qlt " + noise (32) };
    // COMM claims 9600 frames of 2 bytes, but SSND holds 4800. Reading 19200 bytes from its start
    // would run through MARK and APPL.
    const auto input = make (
        "long-comm.aiff",
        container (false, "AIFF",
                   { { "COMM", aiffCommon (1, 9600, 16) }, { "SSND", std::string (8, '\0') + sound }, mark, appl }));

    const auto run = renderTo (input, "out.aiff", { "--power", "off" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("' is shorter than its header says: it holds 4800 of 9600 sample frames"))
        << run.output;

    const auto chunks = chunksOf (file ("out.aiff"));
    ASSERT_EQ (chunks.size(), 4u);
    EXPECT_EQ (chunks[1].id, "SSND");
    // Eight bytes of offset and block size plus 9600 of sound, 9608 in all: no filling up to the
    // claimed length.
    EXPECT_EQ (chunks[1].body.size(), 8u + sound.size()) << "the sound chunk holds the sound alone";
    EXPECT_EQ (chunks[2], mark);
    EXPECT_EQ (chunks[3], appl);
}

TEST_F (RendererFiles, anOutputKeepsItsModeAndGroupAndAWriteProtectedOneIsRefused)
{
    const auto input = writeSine ("in.wav", 1, 16, 0.1);
    const auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };
    // The word struct is needed because the function stat has the same name and would otherwise be
    // meant.
    struct stat status
    {};

    ASSERT_TRUE (file ("private.wav").replaceWithText ("older"));
    ASSERT_EQ (chmod (path ("private.wav").c_str(), 0600), 0);
    // An owner of -1 leaves the owner alone and changes the group to 100. This needs root rights
    // or membership of that group.
    ASSERT_EQ (chown (path ("private.wav").c_str(), (uid_t) -1, 100), 0);
    ASSERT_EQ (renderTo (input, "private.wav").exitCode, 0);
    ASSERT_EQ (stat (path ("private.wav").c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type. A new file put in place of the
    // old one would have a mode of its own unless the old one was carried over.
    EXPECT_EQ (status.st_mode & 07777, 0600u);
    EXPECT_EQ (status.st_gid, 100u);

    // The child inherits the mask, and a new file then gets 0666 without 022, which is 0644. The
    // test's own mask is put back after the run.
    const auto mask = umask (022);
    ASSERT_EQ (renderTo (input, "new.wav").exitCode, 0);
    umask (mask);
    ASSERT_EQ (stat (path ("new.wav").c_str(), &status), 0);
    EXPECT_EQ (status.st_mode & 07777, 0644u) << "a new file as the umask has it";

    ASSERT_TRUE (file ("locked.wav").replaceWithText ("keep"));
    // For root the system does not enforce a mode of 0444, so under root the refusal has to come
    // from the renderer looking at the mode itself.
    ASSERT_EQ (chmod (path ("locked.wav").c_str(), 0444), 0);
    const auto locked = renderTo (input, "locked.wav");
    EXPECT_EQ (locked.exitCode, 1);
    EXPECT_EQ (locked.output.trim(),
               "mqf9d-render: cannot write '" + file ("locked.wav").getFullPathName() + "': it is write-protected");
    EXPECT_EQ (file ("locked.wav").loadFileAsString(), "keep");

    // nowhere.wav points into a folder that does not exist, as a link to a volume that is not
    // mounted would.
    ASSERT_TRUE (file ("unmounted/out.wav").createSymbolicLink (file ("nowhere.wav"), true));
    const auto nowhere = renderTo (input, "nowhere.wav");
    EXPECT_EQ (nowhere.exitCode, 1);
    EXPECT_EQ (nowhere.output.trim(),
               "mqf9d-render: cannot write '" + file ("nowhere.wav").getFullPathName() + "': it is a link to nothing");
    // The link must stay a link, and the renderer must not create the folder to make it work.
    EXPECT_TRUE (file ("nowhere.wav").isSymbolicLink());
    EXPECT_FALSE (file ("unmounted").exists());
}

TEST_F (RendererFiles, whatTheSystemRefusesIsSaidAndNothingIsLeftBehind)
{
    const auto input = writeSine ("in.wav", 2, 16);
    const auto path = [this] (const juce::String& name) { return file (name).getFullPathName().toStdString(); };

    // As an ordinary user, who cannot read a file of mode 000 or write into a folder of mode 555.
    ASSERT_EQ (chmod (folder.getFile().getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_TRUE (file ("read-only").createDirectory());
    ASSERT_EQ (chmod (path ("read-only").c_str(), 0555), 0);
    const auto unreadable = writeSine ("unreadable.wav", 1, 16, 0.1);
    ASSERT_EQ (chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);

    struct Case
    {
        juce::StringArray command;
        juce::String message;
    };

    // Starts the renderer as user and group 65534 without further groups, since root would pass
    // both permission checks. Changing the user in this way needs the test itself to run as root.
    const auto setpriv = [&] (const juce::File& in, const juce::String& out)
    {
        return juce::StringArray { "setpriv",
                                   "--reuid=65534",
                                   "--regid=65534",
                                   "--clear-groups",
                                   MQF9D_RENDER,
                                   in.getFullPathName(),
                                   file (out).getFullPathName() };
    };

    // One refusal while reading and one while writing; the folder itself is open to everyone, so
    // the mode of the input or of the subfolder decides.
    for (const auto& c :
         { Case { setpriv (unreadable, "out.wav"),
                  "cannot read '" + unreadable.getFullPathName() + "': permission denied" },
           Case { setpriv (input, "read-only/out.wav"),
                  "cannot write '" + file ("read-only/out.wav").getFullPathName() + "': permission denied" } })
    {
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (c.command));
        EXPECT_EQ (process.readAllProcessOutput().trim(), "mqf9d-render: " + c.message);
        EXPECT_TRUE (process.waitForProcessToFinish (10000));
        EXPECT_EQ (process.getExitCode(), 1u);
    }

    EXPECT_FALSE (file ("out.wav").exists());

    // A full disk: a file system of 64 kB.
    ASSERT_TRUE (file ("small").createDirectory());
    // Mounting needs special rights. Without them the test is skipped from here on, after the
    // permission checks above have run.
    if (std::system (("mount -t tmpfs -o size=64k tmpfs '" + path ("small") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no permission to mount a small file system here";

    // The second of 16-bit stereo needs 192000 bytes, about three times what the file system
    // holds.
    const auto full = render ({ input.getFullPathName(), file ("small/out.wav").getFullPathName() });
    const auto plot = render ({ "--plot", file ("small/plot.png").getFullPathName() });
    const auto filler = file ("small/filler");
    // 60000 of the 65536 bytes are now taken, so a second plot no longer fits beside the first,
    // which is still there.
    filler.replaceWithData (std::string (60000, 'x').data(), 60000);
    const auto fullPlot = render ({ "--plot", file ("small/plot.png").getFullPathName() });
    const auto left = file ("small").getNumberOfChildFiles (juce::File::findFiles);
    // Unmounted before the results are checked, so TearDown finds an ordinary folder to delete.
    // The number of files had to be taken first, as they vanish with the mount.
    std::system (("umount '" + path ("small") + "'").c_str());

    EXPECT_EQ (full.exitCode, 1);
    EXPECT_EQ (full.output.trim(), "mqf9d-render: cannot write '" + file ("small/out.wav").getFullPathName()
                                       + "': no space left on device");
    EXPECT_EQ (plot.exitCode, 0) << "a plot fits";
    EXPECT_EQ (fullPlot.exitCode, 1);
    EXPECT_TRUE (fullPlot.output.contains ("no space left on device")) << fullPlot.output;
    // out.wav, which failed first, is not among the two, and the older plot outlived the attempt
    // to replace it.
    EXPECT_EQ (left, 2) << "the older plot and the filler, no temporary file";
}

TEST_F (RendererFiles, namesAndOptionsWorkAsOnAnyCommandLine)
{
    const auto input = writeSine ("in.wav", 1, 16, 6.0);
    const auto longName = juce::String::repeatedString ("n", 251) + ".wav"; // 255 bytes, the most a name can have
    // A temporary name made by adding letters to this one would be too long for the file system.
    EXPECT_EQ (renderTo (input, longName).exitCode, 0);
    EXPECT_TRUE (file (longName).existsAsFile());

    // A name that is not UTF-8, after the "--" that ends the options, in the working folder.
    juce::ChildProcess shell;
    // printf makes the byte 0xe9, which is no valid UTF-8 by itself. The name also starts with a
    // dash, so without the "--" it would be taken for an option.
    ASSERT_TRUE (shell.start (juce::StringArray { "sh", "-c",
                                                  "cd \"$1\" && exec \"$0\" -- in.wav -$(printf 'caf\\351').wav 2>&1",
                                                  MQF9D_RENDER, folder.getFile().getFullPathName() }));
    EXPECT_EQ (shell.readAllProcessOutput(), "");
    // Looked up through std::filesystem with the raw bytes, as a juce::String holds UTF-8 and
    // could not carry this name unchanged.
    EXPECT_TRUE (std::filesystem::exists (folder.getFile().getFullPathName().toStdString() + "/-caf\xe9.wav"));

    // The plot and the render both, and the progress only on a terminal.
    const auto both = renderTo (input, "out.wav", { "--plot", file ("plot.png").getFullPathName() });
    EXPECT_EQ (both.exitCode, 0);
    EXPECT_EQ (both.output, "") << "no progress bar in a pipe";
    EXPECT_EQ (read (file ("out.wav")).samples.getNumSamples(), 6 * 48000);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (file ("plot.png")).getWidth(), 1000);

    juce::ChildProcess terminal;
    // script runs the command on a pseudo-terminal, so the renderer sees a terminal where a
    // ChildProcess gives it a pipe; the record that script keeps goes to /dev/null.
    ASSERT_TRUE (terminal.start (juce::StringArray { "script", "-qec",
                                                     juce::String (MQF9D_RENDER) + " '" + input.getFullPathName()
                                                         + "' '" + file ("shown.wav").getFullPathName() + "'",
                                                     "/dev/null" }));
    EXPECT_TRUE (terminal.readAllProcessOutput().contains ("Rendering [####################] 100%"));
}

TEST_F (RendererFiles, helpAndVersionAnswerOnlyWhereTheyAreOptions)
{
    // Help is given even beside an unknown option or an incomplete command, so it must be looked
    // for before the other arguments are judged.
    for (const auto& args : { juce::StringArray { "-h" }, juce::StringArray { "--bogus", "--help" },
                              juce::StringArray { "--power", "on", "-h", "in.wav" } })
    {
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, 0) << args.joinIntoString (" ");
        EXPECT_TRUE (run.output.startsWith ("Usage: mqf9d-render")) << args.joinIntoString (" ");
    }

    const auto version = render ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output, "mqf9d-render (MQF-9D) 3.0.0\n");

    // After "--" a "-h" is a file's name, and given as an option's value it is that value.
    ASSERT_TRUE (writeSine ("in.wav", 1, 16, 0.1).copyFileTo (file ("-h")));
    // Runs in the test's folder so that the bare name -h refers to the file there. The arguments
    // are pasted into the command text, so the shell splits them at spaces.
    const auto inFolder = [this] (const juce::String& args)
    {
        juce::ChildProcess shell;
        EXPECT_TRUE (shell.start (juce::StringArray { "sh", "-c", "cd \"$1\" && exec \"$0\" " + args + " 2>&1",
                                                      MQF9D_RENDER, folder.getFile().getFullPathName() }));
        return shell.readAllProcessOutput();
    };

    EXPECT_EQ (inFolder ("-- -h out.wav"), "");
    // 0.1 seconds at 48 kHz are 4800 frames, which shows that the file named -h was read as audio.
    EXPECT_EQ (read (file ("out.wav")).samples.getNumSamples(), 4800);
    // After the equals sign "-h" is the value, so it is reported as an unknown program and no help
    // appears.
    EXPECT_EQ (inFolder ("--program=-h in.wav out.wav"),
               "mqf9d-render: unknown program \"-h\"; valid: Default, RemoveRumble, Warmth, Telephone\n");
}
