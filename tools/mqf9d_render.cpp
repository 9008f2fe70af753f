// Offline renderer: runs audio through the plug-in's processor exactly as a host would, and draws
// the measured response of each factory program against the analogue network it models.

#include "MQF9DDsp.h"
#include "MQF9DProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <optional>
#include <random>

namespace
{
constexpr auto usage =
    "Usage: mqf9d-render [--out DIR]\n"
    "         render the demo signal through every factory program, with response plots\n"
    "       mqf9d-render [options] INPUT OUTPUT\n"
    "         process a WAV or AIFF file (mono or stereo)\n"
    "Options:\n"
    "  --program NAME    start from a factory program\n"
    "  --lowcut STEP     e.g. \"100 CPS\" or 100 (case and unit optional)\n"
    "  --hicut STEP      e.g. \"10 KCS\" or off\n"
    "  --load STEP       500 or 600 (Ohm)\n"
    "  --power on|off\n"
    "  --block N         block size, 1 to 65536 (default 512)\n"
    "  --double          process in double precision\n"
    "  --keep-latency    do not compensate the 16-sample latency\n"
    "  --help\n";

struct Failure
{
    juce::String message;
};

std::unique_ptr<QLT::BaseProcessor> makeProcessor()
{
    return std::unique_ptr<QLT::BaseProcessor> (static_cast<QLT::BaseProcessor*> (createPluginFilter()));
}

juce::AudioParameterChoice& choiceParameter (QLT::BaseProcessor& processor, const juce::String& id)
{
    return *dynamic_cast<juce::AudioParameterChoice*> (processor.valueTreeState.getParameter (id));
}

/** Index of the choice `text` names, ignoring case, spaces and the unit. */
std::optional<int> findChoice (const juce::StringArray& choices, const juce::String& text)
{
    const auto wanted = text.removeCharacters (" ").toLowerCase();

    for (int i = 0; i < choices.size(); ++i)
    {
        const auto& choice = choices[i];

        if (wanted == choice.removeCharacters (" ").toLowerCase() || wanted == choice.upToFirstOccurrenceOf (" ", false, false).toLowerCase())
            return i;
    }

    return {};
}

//==============================================================================
struct Settings
{
    std::map<juce::String, float> values; // parameter ID to normalised value, applied in ID order
    int blockSize = 512;
    bool doublePrecision = false;
    bool compensateLatency = true;
    juce::StringArray files;
    juce::File demoFolder { juce::File::getCurrentWorkingDirectory().getChildFile ("mqf9d-demo") };
};

void applyProgram (QLT::BaseProcessor& processor, const juce::String& name, Settings& settings)
{
    juce::StringArray names;

    for (int i = 0; i < processor.numPresets; ++i)
        names.add (processor.presets[(size_t) i].name);

    const auto index = names.indexOf (name, true);

    if (index < 0)
        throw Failure { "unknown program \"" + name + "\"; valid: " + names.joinIntoString (", ") };

    const auto& preset = processor.presets[(size_t) index];

    for (int i = 0; i < preset.numValues; ++i)
        settings.values[processor.parameterIds[(size_t) i]] = preset.values[(size_t) i];
}

void applyStep (QLT::BaseProcessor& processor, const juce::String& option, const juce::String& id, const juce::String& text, Settings& settings)
{
    auto& parameter = choiceParameter (processor, id);
    const auto index = findChoice (parameter.choices, text);

    if (! index)
        throw Failure { "unknown " + option + " step \"" + text + "\"; valid: " + parameter.choices.joinIntoString (", ") };

    settings.values[id] = parameter.convertTo0to1 ((float) *index);
}

Settings parseArguments (const juce::StringArray& args)
{
    Settings settings;
    auto processor = makeProcessor();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]
        {
            if (i + 1 >= args.size())
                throw Failure { arg + " needs a value" };

            return args[++i];
        };

        if (arg == "--program")
            applyProgram (*processor, value(), settings);
        else if (arg == "--lowcut")
            applyStep (*processor, arg, "LowCut", value(), settings);
        else if (arg == "--hicut")
            applyStep (*processor, arg, "HiCut", value(), settings);
        else if (arg == "--load")
            applyStep (*processor, arg, "Z", value(), settings);
        else if (arg == "--power")
        {
            const auto power = value().toLowerCase();

            if (power != "on" && power != "off")
                throw Failure { "--power takes on or off, not \"" + power + "\"" };

            settings.values["Pow"] = power == "on" ? 1.0f : 0.0f;
        }
        else if (arg == "--block")
        {
            const auto text = value();
            settings.blockSize = text.getIntValue();

            if (! text.containsOnly ("0123456789") || settings.blockSize < 1 || settings.blockSize > 65536)
                throw Failure { "--block takes a whole number from 1 to 65536, not \"" + text + "\"" };
        }
        else if (arg == "--double")
            settings.doublePrecision = true;
        else if (arg == "--keep-latency")
            settings.compensateLatency = false;
        else if (arg == "--out")
            settings.demoFolder = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg.startsWith ("-"))
            throw Failure { "unknown option " + arg };
        else
            settings.files.add (arg);
    }

    if (! settings.files.isEmpty() && settings.files.size() != 2)
        throw Failure { "give an input and an output file" };

    return settings;
}

//==============================================================================
class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : visible (shown) {}

    void update (double fraction)
    {
        const auto percent = (int) (fraction * 100.0);

        if (! visible || percent == lastPercent)
            return;

        lastPercent = percent;
        const auto filled = percent / 5;
        std::cerr << "\rRendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (20 - filled), ' ') << "] "
                  << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    }

private:
    bool visible;
    int lastPercent = -1;
};

/** Runs `audio` through a fresh processor with the given settings, as a host would: parameters set
    before the first block, then a second preparation so the render starts settled. */
void render (juce::AudioBuffer<float>& audio, double sampleRate, const Settings& settings, ProgressBar progress = ProgressBar (false))
{
    auto processor = makeProcessor();
    const auto numChannels = audio.getNumChannels();
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);

    if (! processor->setBusesLayout ({ { channelSet }, { channelSet } }))
        throw Failure { "the plug-in does not take " + juce::String (numChannels) + " channels" };

    for (const auto& [id, value] : settings.values)
        processor->valueTreeState.getParameter (id)->setValueNotifyingHost (value);

    processor->setProcessingPrecision (settings.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (sampleRate, settings.blockSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> floatBlock (numChannels, settings.blockSize);
    juce::AudioBuffer<double> doubleBlock (numChannels, settings.blockSize);

    floatBlock.clear();
    processor->processBlock (floatBlock, midi);
    processor->prepareToPlay (sampleRate, settings.blockSize);

    const auto latency = settings.compensateLatency ? processor->getLatencySamples() : 0;
    const auto length = audio.getNumSamples();

    for (int start = 0; start < length + latency; start += settings.blockSize)
    {
        const auto n = std::min (settings.blockSize, length + latency - start);
        floatBlock.setSize (numChannels, n, false, false, true);
        doubleBlock.setSize (numChannels, n, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto x = start + i < length ? audio.getSample (c, start + i) : 0.0f;
                floatBlock.setSample (c, i, x);
                doubleBlock.setSample (c, i, x);
            }

        if (settings.doublePrecision)
            processor->processBlock (doubleBlock, midi);
        else
            processor->processBlock (floatBlock, midi);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                if (const auto at = start + i - latency; at >= 0)
                    audio.setSample (c, at, settings.doublePrecision ? (float) doubleBlock.getSample (c, i) : floatBlock.getSample (c, i));

        progress.update ((double) (start + n) / (double) (length + latency));
    }

    processor->releaseResources();
}

//==============================================================================
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        throw Failure { "cannot write '" + file.getFileName() + "': name it .wav or .aiff" };

    // Written beside the target and moved over it only when complete.
    juce::TemporaryFile temporary (file);
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (auto stream = temporary.getFile().createOutputStream())
    {
        writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

        if (writer != nullptr)
            stream.release(); // now owned by the writer
    }

    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        throw Failure { "cannot write '" + file.getFullPathName() + "'" };

    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot replace '" + file.getFullPathName() + "'" };
}

void processFile (const Settings& settings)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (settings.files[0]);
    const auto output = cwd.getChildFile (settings.files[1]);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    if (reader == nullptr)
        throw Failure { "cannot read '" + settings.files[0] + "': not a readable WAV or AIFF file" };

    if (reader->numChannels > 2)
        throw Failure { "'" + settings.files[0] + "' has " + juce::String (reader->numChannels) + " channels; at most 2 are supported" };

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    render (audio, reader->sampleRate, settings, ProgressBar (reader->lengthInSamples > 5 * reader->sampleRate));
    writeAudio (output, audio, reader->sampleRate, (int) reader->bitsPerSample);
}

//==============================================================================
constexpr double demoRate = 48000.0;

/** Three seconds of pink noise, then a five-second logarithmic sweep from 20 Hz to 20 kHz. */
juce::AudioBuffer<float> demoSignal()
{
    const auto noiseLength = (int) (3 * demoRate), sweepLength = (int) (5 * demoRate);
    juce::AudioBuffer<float> audio (2, noiseLength + sweepLength);
    std::mt19937 random (1);
    std::normal_distribution<double> white;

    // Paul Kellet's pink-noise filter.
    std::array<double, 7> b {};

    for (int n = 0; n < noiseLength; ++n)
    {
        const auto w = white (random);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const auto pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        audio.setSample (0, n, (float) (0.03 * pink));
    }

    const auto rate = std::log (20000.0 / 20.0), duration = 5.0;

    for (int n = 0; n < sweepLength; ++n)
    {
        const auto t = n / demoRate;
        const auto phase = 2.0 * M_PI * 20.0 * duration / rate * (std::exp (t * rate / duration) - 1.0);
        audio.setSample (0, noiseLength + n, (float) (0.5 * std::sin (phase)));
    }

    audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    return audio;
}

std::vector<double> plotFrequencies()
{
    std::vector<double> f;

    for (auto x = std::log10 (10.0); x <= std::log10 (30000.0); x += 0.005)
        f.push_back (std::pow (10.0, x));

    return f;
}

/** The plug-in's magnitude response in dB below the Nyquist frequency, from its impulse response. */
std::vector<double> measuredResponse (const Settings& settings, const std::vector<double>& frequencies)
{
    juce::AudioBuffer<float> impulse (1, (int) demoRate);
    impulse.clear();
    impulse.setSample (0, 64, 1.0f); // late enough to keep the interpolator's pre-ringing
    render (impulse, demoRate, settings);

    std::vector<double> db;
    const auto* h = impulse.getReadPointer (0);

    for (const auto f : frequencies)
    {
        if (f >= demoRate / 2.0)
            break;

        std::complex<double> sum;
        const auto step = std::polar (1.0, -2.0 * M_PI * f / demoRate);
        std::complex<double> rotation { 1.0 };

        for (int n = 0; n < impulse.getNumSamples(); ++n, rotation *= step)
            sum += (double) h[n] * rotation;

        db.push_back (20.0 * std::log10 (std::max (std::abs (sum), 1e-12)));
    }

    return db;
}

juce::Image plotResponse (const juce::String& title, const std::vector<double>& frequencies, const std::vector<double>& network, const std::vector<double>& measured)
{
    constexpr int width = 1000, height = 600;
    constexpr double topDb = 10.0, bottomDb = -90.0;
    const juce::Rectangle<float> area (70.0f, 50.0f, width - 100.0f, height - 110.0f);
    const auto x = [&] (double f) { return area.getX() + area.getWidth() * (float) (std::log10 (f / 10.0) / std::log10 (3000.0)); };
    const auto y = [&] (double db) { return area.getY() + area.getHeight() * (float) ((topDb - juce::jlimit (bottomDb, topDb, db)) / (topDb - bottomDb)); };

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setFont (15.0f);

    for (const auto f : { 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 30000.0 })
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawVerticalLine ((int) x (f), area.getY(), area.getBottom());
        g.setColour (juce::Colours::black);
        const auto label = f >= 1000.0 ? juce::String (f / 1000.0) + "k" : juce::String (f);
        g.drawText (label, juce::Rectangle<float> (x (f) - 30.0f, area.getBottom() + 4.0f, 60.0f, 20.0f), juce::Justification::centredTop);
    }

    for (auto db = bottomDb; db <= topDb; db += 10.0)
    {
        g.setColour (db == 0.0 ? juce::Colours::grey : juce::Colours::lightgrey);
        g.drawHorizontalLine ((int) y (db), area.getX(), area.getRight());
        g.setColour (juce::Colours::black);
        g.drawText (juce::String (db) + " dB", juce::Rectangle<float> (0.0f, y (db) - 10.0f, area.getX() - 6.0f, 20.0f), juce::Justification::centredRight);
    }

    g.drawText ("Frequency (Hz)", juce::Rectangle<float> (area.getX(), (float) height - 30.0f, area.getWidth(), 20.0f), juce::Justification::centred);
    g.setFont (18.0f);
    g.drawText (title, juce::Rectangle<float> (area.getX(), 12.0f, area.getWidth(), 24.0f), juce::Justification::centredLeft);

    const auto drawCurve = [&] (const std::vector<double>& db, juce::Colour colour, float thickness)
    {
        juce::Path path;

        for (size_t i = 0; i < db.size(); ++i)
        {
            const juce::Point<float> point { x (frequencies[i]), y (db[i]) };
            i == 0 ? path.startNewSubPath (point) : path.lineTo (point);
        }

        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };

    const auto networkColour = juce::Colour (0xff1f5fbf), pluginColour = juce::Colour (0xffe0701a);
    drawCurve (network, networkColour, 4.0f);
    drawCurve (measured, pluginColour, 1.5f);

    g.setFont (15.0f);
    g.setColour (networkColour);
    g.drawText ("analogue network", juce::Rectangle<float> (area.getRight() - 220.0f, 12.0f, 220.0f, 18.0f), juce::Justification::centredRight);
    g.setColour (pluginColour);
    g.drawText ("plug-in at 48 kHz", juce::Rectangle<float> (area.getRight() - 220.0f, 30.0f, 220.0f, 18.0f), juce::Justification::centredRight);
    return image;
}

void writePng (const juce::File& file, const juce::Image& image)
{
    juce::TemporaryFile temporary (file);
    juce::PNGImageFormat png;

    {
        auto stream = temporary.getFile().createOutputStream();

        if (stream == nullptr || ! png.writeImageToStream (image, *stream))
            throw Failure { "cannot write '" + file.getFullPathName() + "'" };
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot replace '" + file.getFullPathName() + "'" };
}

void renderDemo (const Settings& base)
{
    const auto& folder = base.demoFolder;

    if (! folder.createDirectory())
        throw Failure { "cannot create '" + folder.getFullPathName() + "'" };

    const auto input = demoSignal();
    writeAudio (folder.getChildFile ("demo-input.wav"), input, demoRate, 24);

    auto processor = makeProcessor();
    const auto frequencies = plotFrequencies();

    for (int p = 0; p < processor->numPresets; ++p)
    {
        const auto name = processor->presets[(size_t) p].name;
        auto settings = base;
        applyProgram (*processor, name, settings);

        auto audio = input;
        render (audio, demoRate, settings);
        writeAudio (folder.getChildFile (name + ".wav"), audio, demoRate, 24);

        const auto step = [&] (const juce::String& id)
        {
            auto& parameter = choiceParameter (*processor, id);
            return (int) parameter.convertFrom0to1 (settings.values[id]);
        };

        const auto lowCut = step ("LowCut"), highCut = step ("HiCut"), load = step ("Z");
        std::vector<double> network;

        for (const auto f : frequencies)
            network.push_back (20.0 * std::log10 (std::abs (QLT::MQF9DDsp::analogueResponse (lowCut, highCut, load, f))));

        const auto title = name + ": " + choiceParameter (*processor, "LowCut").choices[lowCut] + ", "
                           + choiceParameter (*processor, "HiCut").choices[highCut] + ", " + choiceParameter (*processor, "Z").choices[load];
        writePng (folder.getChildFile (name + ".png"), plotResponse (title, frequencies, network, measuredResponse (settings, frequencies)));
        std::cout << folder.getChildFile (name).getFullPathName() << ".wav, .png\n";
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        return 0;
    }

    try
    {
        const auto settings = parseArguments (args);

        if (settings.files.isEmpty())
            renderDemo (settings);
        else
            processFile (settings);

        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "mqf9d-render: " << failure.message << "\n";
        return 1;
    }
}
