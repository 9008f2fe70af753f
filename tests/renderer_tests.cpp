// Runs the built renderer on real files, as a user would.

#include "network.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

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
                audio.setSample (c, n, (float) ((c % 2 == 0 ? 0.5 : -0.5) * std::sin (2.0 * M_PI * 1000.0 * n / 48000.0)));

        return writeAudio (name, audio, bits);
    }

    juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& audio, int bits) const
    {
        const auto target = file (name);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (target.getFileExtension());
        auto stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 48000.0, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return target;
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

        Audio audio { juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples), reader->sampleRate, (int) reader->bitsPerSample };
        reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
        return audio;
    }

    static double levelDb (const juce::AudioBuffer<float>& audio, int channel)
    {
        const auto n = audio.getNumSamples();
        return juce::Decibels::gainToDecibels ((double) audio.getRMSLevel (channel, n / 2, n / 2)) - juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0));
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
                ASSERT_EQ (out.samples.getSample (ch, n), in.samples.getSample (ch, n)) << c.name << " " << ch << " " << n;
    }
}

TEST_F (Renderer, defaultsPassOneKilohertzAlignedAndKeepLatencyOnRequest)
{
    const auto input = writeSine ("in.wav", 2, 24);
    ASSERT_EQ (render ({ input.getFullPathName(), file ("aligned.wav").getFullPathName() }).exitCode, 0);
    ASSERT_EQ (render ({ "--power", "off", "--keep-latency", "--block", "37", input.getFullPathName(), file ("late.wav").getFullPathName() }).exitCode, 0);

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
        EXPECT_NEAR (levelDb (read (file ("out.wav")).samples, 0), network::responseDb (c.lowCut, c.highCut, c.load, 1000.0), 0.05)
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

    struct Case
    {
        juce::StringArray options;
        juce::File input;
        const char* message;
    };

    const Case cases[] = {
        { {}, text, "cannot read" },
        { {}, file ("missing.wav"), "cannot read" },
        { {}, threeChannels, "has 3 channels; at most 2 are supported" },
        { { "--lowcut", "123 CPS" }, stereo, "unknown --lowcut step \"123 CPS\"; valid: Off, 50 CPS, 80 CPS, 100 CPS" },
        { { "--program", "Loud" }, stereo, "unknown program \"Loud\"; valid: Default, RemoveRumble, Warmth, Telephone" },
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

    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 4) << "no temporary files left behind";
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
            const auto image = juce::ImageFileFormat::loadFrom (file ("demo").getChildFile (juce::String (name) + ".png"));
            EXPECT_EQ (image.getWidth(), 1000) << name;
            EXPECT_EQ (image.getHeight(), 600) << name;
        }
    }

    const auto help = render ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("Usage: mqf9d-render"));
}
