// Offline renderer: runs audio through the plug-in's processor exactly as a host would, and draws
// the measured response of each factory program against the analogue network it models.

#include "MQF9DNetwork.h"
#include "MQF9DProcessor.h"
#include "mqf9d_audio_file.h"

#include <CLI/CLI.hpp>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <complex>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <random>

#include <unistd.h>

namespace
{
// Written by hand and printed whole, so it has to follow the code: the default block of 512 is set
// in Settings, the limits in checkBlockSize, the folder name in `demoFolder`, and the option names
// in parseArguments.
constexpr auto usage = "Usage: mqf9d-render [--out DIR]\n"
                       "  or:  mqf9d-render [options] [--plot FILE.png] [INPUT OUTPUT]\n"
                       "The first renders the demo signal through every factory program into DIR (by default\n"
                       "mqf9d-demo), with response plots. The second draws the response of a setting, measured and\n"
                       "as the analogue network has it, and processes INPUT, a WAV or AIFF file (mono or stereo),\n"
                       "into OUTPUT in blocks, whatever its length.\n"
                       "\n"
                       "Options:\n"
                       "  --program NAME    start from a factory program; the step options below apply on top of\n"
                       "                    it, in any order\n"
                       "  --lowcut STEP     e.g. \"100 CPS\" or 100 (case and unit optional)\n"
                       "  --hicut STEP      e.g. \"10 KCS\" or off\n"
                       "  --load STEP       500 or 600 (Ohm)\n"
                       "  --power on|off    the power switch\n"
                       "  --float           write a 32-bit float WAV, which keeps peaks above full scale\n"
                       "  --block N         block size, 1 to 65536 (default 512)\n"
                       "  --double          process in double precision (always for 32-bit integer input)\n"
                       "  --keep-latency    do not compensate the 16-sample latency\n"
                       "  --                end of options\n"
                       "  -h, --help        print this help\n"
                       "  --version         print the version\n"
                       "\n"
                       "Files:\n"
                       "The input's kind is read from its header. The output is a WAV (.wav) or AIFF (.aif, .aiff,\n"
                       ".aifc) in the input's sample format (integer output clips above full scale; the count is\n"
                       "reported). When both files are of one kind, it keeps every chunk of the input besides the\n"
                       "audio as it was (bext, LIST/INFO, cue, markers, an extensible format's channel mask). A WAV\n"
                       "past 4 GB is written as RF64. An existing output keeps its mode and group; a write-protected\n"
                       "one is refused. An output that is a symbolic link is written through to its target.\n"
                       "\n"
                       "Exit status:\n"
                       "  0  done, warnings included\n"
                       "  1  error\n";

using AudioFile::Failure;

// The caller owns the processor. The static_cast is unchecked and holds only while
// createPluginFilter returns a BaseProcessor. Each call makes a new instance, so no filter state
// or parameter value carries over from one render to the next.
std::unique_ptr<QLT::BaseProcessor> makeProcessor()
{
    return std::unique_ptr<QLT::BaseProcessor> (static_cast<QLT::BaseProcessor*> (createPluginFilter()));
}

// `id` must name a choice parameter of this processor, since the cast's result is used without a
// test. The reference lives no longer than the processor.
juce::AudioParameterChoice& choiceParameter (QLT::BaseProcessor& processor, const juce::String& id)
{
    return *dynamic_cast<juce::AudioParameterChoice*> (processor.valueTreeState.getParameter (id));
}

/** Index of the choice `text` names, ignoring case, spaces and the unit. */
std::optional<int> findChoice (const juce::StringArray& choices, const juce::String& text)
{
    // Two spellings are compared for each choice: the whole text without spaces, and the part
    // before its first space. "100 CPS" is therefore found by "100 cps", "100CPS" and "100". A
    // choice without a space, such as an off position, has just the one spelling. The first match
    // wins, so a bare number shared by two choices would give the earlier one.
    const auto wanted = text.removeCharacters (" ").toLowerCase();

    for (int i = 0; i < choices.size(); ++i)
    {
        const auto& choice = choices[i];

        if (wanted == choice.removeCharacters (" ").toLowerCase()
            || wanted == choice.upToFirstOccurrenceOf (" ", false, false).toLowerCase())
            return i;
    }

    return {};
}

//==============================================================================
struct Settings
{
    // An ID missing from the map leaves that parameter at the processor's default; writePlot falls
    // back to the same default when it looks up a step.
    std::map<juce::String, float> values; // parameter ID to normalised value, applied in ID order
    int blockSize = 512;
    bool doublePrecision = false;
    bool floatOutput = false;
    bool compensateLatency = true;
    std::vector<std::string> files; // as given: a name need not be UTF-8
    juce::File demoFolder { juce::File::getCurrentWorkingDirectory().getChildFile ("mqf9d-demo") };
    std::string plotFile;
};

/** Sets what the program sets and the steps do not name already: a program is the starting point. */
void applyProgram (QLT::BaseProcessor& processor, const juce::String& name, Settings& settings)
{
    juce::StringArray names;

    for (int i = 0; i < processor.numPresets; ++i)
        names.add (processor.presets[(size_t) i].name);

    // The second argument makes the comparison ignore case.
    const auto index = names.indexOf (name, true);

    if (index < 0)
        throw Failure { "unknown program \"" + name + "\"; valid: " + names.joinIntoString (", ") };

    const auto& preset = processor.presets[(size_t) index];

    // emplace leaves an ID that is already there alone. That is what lets renderDemo run every
    // program with the steps given on the command line: with --load 600, each program's own load
    // value is passed over.
    for (int i = 0; i < preset.numValues; ++i)
        settings.values.emplace (processor.parameterIds[(size_t) i], preset.values[(size_t) i]);
}

void applyStep (QLT::BaseProcessor& processor, const juce::String& option, const juce::String& id,
                const juce::String& text, Settings& settings)
{
    auto& parameter = choiceParameter (processor, id);
    const auto index = findChoice (parameter.choices, text);

    if (! index)
        throw Failure { "unknown " + option + " step \"" + text
                        + "\"; valid: " + parameter.choices.joinIntoString (", ") };

    // Assignment replaces a value a program may have set, unlike the emplace in applyProgram. The
    // index is stored normalised: choice 3 of 7, counted from 0, becomes 3 / 6 = 0.5.
    settings.values[id] = parameter.convertTo0to1 ((float) *index);
}

/** The command line as given: values still text, nothing checked but its shape. */
struct Arguments
{
    // Optional, so that an option not given differs from one given an empty value: the first keeps
    // the default, the second goes through the checks.
    std::optional<std::string> program, lowCut, highCut, load, power, block, out, plot;
    std::vector<std::string> files;
    std::vector<std::string> extras;
    bool floatOutput = false, doublePrecision = false, keepLatency = false, help = false, version = false;
};

Arguments parseArguments (std::vector<std::string> args)
{
    Arguments arguments;

    // The usage text above is the help; unknown options are reported in the renderer's own words.
    CLI::App app;
    // Called without a name, this removes CLI11's own help flag. The -h,--help added below can
    // then be an ordinary flag, which main answers with the usage text.
    app.set_help_flag();
    // Unknown options are collected in remaining() instead of raising an error here, so
    // checkArguments can name them.
    app.allow_extras();
    // These defaults are copied into options as they are added, so this must come before the
    // add_option calls. With "--block 64 --block 128" the block size is 128.
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);

    app.add_option ("--program", arguments.program);
    app.add_option ("--lowcut", arguments.lowCut);
    app.add_option ("--hicut", arguments.highCut);
    app.add_option ("--load", arguments.load);
    app.add_option ("--power", arguments.power);
    app.add_option ("--block", arguments.block);
    app.add_option ("--out", arguments.out);
    app.add_option ("--plot", arguments.plot);
    app.add_flag ("--float", arguments.floatOutput);
    app.add_flag ("--double", arguments.doublePrecision);
    app.add_flag ("--keep-latency", arguments.keepLatency);
    app.add_flag ("-h,--help", arguments.help);
    app.add_flag ("--version", arguments.version);
    app.add_option ("files", arguments.files);

    try
    {
        // This overload of parse takes its arguments from the back of the vector, so they must be
        // in reverse order. It also changes the vector, which is why `args` is taken by value.
        std::reverse (args.begin(), args.end());
        app.parse (args);
    }
    catch (const CLI::ParseError& error)
    {
        throw Failure { error.what() };
    }

    // What CLI11 did not take, less the "--" that ended the options.
    arguments.extras = app.remaining();
    arguments.extras.erase (std::remove (arguments.extras.begin(), arguments.extras.end(), "--"),
                            arguments.extras.end());
    return arguments;
}

// For text that is compared or shown, and for the demo folder. The input, output and plot names
// are kept as the bytes given, since converting them could change a name that is not UTF-8.
juce::String fromUtf8 (const std::string& value)
{
    return juce::String::fromUTF8 (value.c_str());
}

int checkBlockSize (const juce::String& text)
{
    const auto size = text.getIntValue();

    // Five digits are enough for 65536, so the length test refuses numbers too long for an int
    // whatever getIntValue made of them. Empty text passes the digits test but reads as 0, and is
    // refused by the lower limit.
    if (text.length() > 5 || ! text.containsOnly ("0123456789") || size < 1 || size > 65536)
        throw Failure { "--block takes a whole number from 1 to 65536, not \"" + text + "\"" };

    return size;
}

// The result is already a normalised parameter value and goes into the settings without the
// conversion applyStep does.
float checkPower (const juce::String& text)
{
    const auto on = text.toLowerCase();

    if (on != "on" && on != "off")
        throw Failure { "--power takes on or off, not \"" + on + "\"" };

    return on == "on" ? 1.0f : 0.0f;
}

Settings checkArguments (const Arguments& arguments)
{
    // Options come first, so that "--typo in.wav out.wav" is answered with the unknown option and
    // not with a remark about files.
    for (const auto& extra : arguments.extras)
        if (extra.size() > 1 && extra[0] == '-')
            throw Failure { "unknown option " + fromUtf8 (extra) };

    const auto& files = arguments.files;

    // No files at all is valid: that is the demo, or a plot by itself. Otherwise there must be
    // exactly two.
    if (! arguments.extras.empty() || (! files.empty() && files.size() != 2))
        throw Failure { "give an input and an output file" };

    if (files.size() == 2 && files[1].empty())
        throw Failure { "the output file name is empty" };

    Settings settings;
    settings.files = files;
    settings.floatOutput = arguments.floatOutput;
    settings.doublePrecision = arguments.doublePrecision;
    settings.compensateLatency = ! arguments.keepLatency;

    // Needed only to look up programs, parameter IDs and choices. It is gone when this function
    // returns; the settings keep plain IDs and values, which render applies to a processor of its
    // own.
    auto processor = makeProcessor();

    // The program comes before the steps and the power switch, which then assign over its values.
    // The order on the command line plays no part, as the options have already been sorted into
    // fields.
    if (arguments.program)
        applyProgram (*processor, fromUtf8 (*arguments.program), settings);

    // The table holds pointers to the optionals: one star gives the optional, to test whether the
    // option was given, and two give its text.
    for (const auto& [option, id, value] :
         { std::tuple { "--lowcut", "LowCut", &arguments.lowCut },
           std::tuple { "--hicut", "HiCut", &arguments.highCut }, std::tuple { "--load", "Z", &arguments.load } })
        if (*value)
            applyStep (*processor, option, id, fromUtf8 (**value), settings);

    if (arguments.power)
        settings.values["Pow"] = checkPower (fromUtf8 (*arguments.power));

    if (arguments.block)
        settings.blockSize = checkBlockSize (fromUtf8 (*arguments.block));

    // An absolute path is taken as it is; a relative one starts from the current directory.
    if (arguments.out)
        settings.demoFolder = juce::File::getCurrentWorkingDirectory().getChildFile (fromUtf8 (*arguments.out));

    if (arguments.plot)
    {
        // The ending is tested on converted text, but the name stored below is the original bytes.
        if (! fromUtf8 (*arguments.plot).endsWithIgnoreCase (".png"))
            throw Failure { "--plot draws a PNG picture: name it .png, not '" + *arguments.plot + "'" };

        settings.plotFile = *arguments.plot;
    }

    return settings;
}

//==============================================================================
class ProgressBar
{
public:
    explicit ProgressBar (bool shown)
        : visible (shown)
    {
    }

    void update (double fraction)
    {
        // Cut to a whole percent so that the bar is redrawn only when the number changes, however
        // small the blocks are.
        const auto percent = (int) (fraction * 100.0);

        if (! visible || percent == lastPercent)
            return;

        lastPercent = percent;
        // Twenty cells of 5% each: 47% gives 9 marks and 11 spaces. The fraction must not exceed
        // 1, or the count of spaces would go negative. The carriage return draws over the previous
        // bar, and the line ends only at 100%.
        const auto filled = percent / 5;
        std::cerr << "\rRendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (20 - filled), ' ')
                  << "] " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    }

private:
    bool visible;
    int lastPercent = -1;
};

/** Runs audio through a fresh processor with the given settings, as a host would: parameters set
    before the first block, then a second preparation so the render starts settled. The audio comes
    from `pull` (frames [start, start + n) into the block) and goes to `push`, one block at a time,
    so a file of any length needs only a block's memory. */
struct Stream
{
    // `pull` fills the block from its frame 0 and may leave the rest, which is already silent.
    // `push` must take frames [offset, offset + n), as the block can begin with frames to drop.
    // Both are called from within render, so they may refer to the caller's local variables.
    int numChannels;
    int64_t length;
    std::function<void (juce::AudioBuffer<double>& block, int64_t start, int n)> pull;
    std::function<void (const juce::AudioBuffer<double>& block, int offset, int n)> push;
};

void render (const Stream& stream, double sampleRate, const Settings& settings,
             ProgressBar progress = ProgressBar (false))
{
    auto processor = makeProcessor();
    const auto numChannels = stream.numChannels;
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);

    // Channels, parameters and precision are all set before prepareToPlay, because a processor
    // sizes its buffers and filters there.
    if (! processor->setBusesLayout ({ { channelSet }, { channelSet } }))
        throw Failure { "the plug-in does not take " + juce::String (numChannels) + " channels" };

    for (const auto& [id, value] : settings.values)
        processor->valueTreeState.getParameter (id)->setValueNotifyingHost (value);

    processor->setProcessingPrecision (settings.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                                : juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (sampleRate, settings.blockSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> floatBlock (numChannels, settings.blockSize);
    juce::AudioBuffer<double> block (numChannels, settings.blockSize);

    floatBlock.clear();
    processor->processBlock (floatBlock, midi);
    processor->prepareToPlay (sampleRate, settings.blockSize);

    // With compensation, `latency` extra frames of silence are fed in at the end and as many
    // frames are dropped at the start, so the output is as long as the input and lines up with it.
    // For 1000 frames in blocks of 512 with a latency of 16, the blocks are 512 and 504 frames and
    // push gets 496 and 504. Without it the output keeps that length but starts with the delay and
    // lacks the last frames.
    const int64_t latency = settings.compensateLatency ? processor->getLatencySamples() : 0;
    const auto length = stream.length;

    for (int64_t start = 0; start < length + latency; start += settings.blockSize)
    {
        const auto n = (int) std::min<int64_t> (settings.blockSize, length + latency - start);
        // Goes to 0 once the input is used up. With blocks smaller than the latency, whole blocks
        // at the end are silence, and length - start is then negative, hence the lower limit.
        const auto fromInput = (int) juce::jlimit<int64_t> (0, n, length - start);
        // The last block may be shorter. The final argument keeps the memory already allocated, so
        // old samples remain in it and the clear that follows is needed: pull overwrites only
        // `fromInput` frames.
        block.setSize (numChannels, n, false, false, true);
        block.clear();

        if (fromInput > 0)
            stream.pull (block, start, fromInput);

        if (settings.doublePrecision)
        {
            processor->processBlock (block, midi);
        }
        else
        {
            // makeCopyOf converts the samples and also takes over the size, so both buffers have n
            // frames when the processor sees them.
            floatBlock.makeCopyOf (block, true);
            processor->processBlock (floatBlock, midi);
            block.makeCopyOf (floatBlock, true);
        }

        // The first `latency` samples out are the delay line's silence.
        const auto skip = (int) juce::jlimit<int64_t> (0, n, latency - start);
        // A block lying wholly within the latency is not pushed at all: with blocks of 4 and a
        // latency of 16, that is the first four.
        if (skip < n)
            stream.push (block, skip, n - skip);

        progress.update ((double) (start + n) / (double) (length + latency));
    }

    processor->releaseResources();
}

void render (juce::AudioBuffer<float>& audio, double sampleRate, const Settings& settings)
{
    // Reading and writing share one buffer. This works because a block is pulled before it is
    // pushed and the write position never passes the read position: with a latency of 16 and
    // blocks of 512, 512 frames have been read when the first 496 are written.
    int64_t written = 0;
    render ({ audio.getNumChannels(), audio.getNumSamples(),
              [&] (juce::AudioBuffer<double>& block, int64_t start, int n)
              {
                  for (int c = 0; c < audio.getNumChannels(); ++c)
                      for (int i = 0; i < n; ++i)
                          block.setSample (c, i, audio.getSample (c, (int) start + i));
              },
              [&] (const juce::AudioBuffer<double>& block, int offset, int n)
              {
                  for (int c = 0; c < audio.getNumChannels(); ++c)
                      for (int i = 0; i < n; ++i)
                          audio.setSample (c, (int) written + i, (float) block.getSample (c, offset + i));
                  written += n;
              } },
            sampleRate, settings);
}

//==============================================================================
void writeAudio (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // The writer takes doubles, so the audio is converted first. The file gets 3-byte integer
    // samples, and the frame count given to the layout is the one written below.
    juce::AudioBuffer<double> samples;
    samples.makeCopyOf (audio);
    AudioFile::Writer file (path, AudioFile::freshLayout (AudioFile::Kind::wav, audio.getNumChannels(), sampleRate,
                                                          AudioFile::integerEncoding (AudioFile::Kind::wav, 3),
                                                          audio.getNumSamples()));
    file.write (samples, 0, samples.getNumSamples());
    file.finish();
}

// The settings are taken by value because a 32-bit integer input switches them to double precision
// further down.
void processFile (Settings settings)
{
    const auto& inputName = settings.files[0];
    const auto& outputName = settings.files[1];
    auto description = AudioFile::describe (inputName);
    // The name, the --float option and the AIFF size are checked before the Writer for the output
    // is constructed.
    const auto kind = AudioFile::kindForName (outputName);

    if (! kind)
        throw Failure { "cannot write '" + outputName + "': name it .wav, .aif, .aiff or .aifc" };

    if (settings.floatOutput && *kind != AudioFile::Kind::wav)
        throw Failure { "--float writes a WAV file: name the output .wav" };

    if (description.frames < description.claimedFrames)
        std::cerr << "mqf9d-render: warning: '" << inputName << "' is shorter than its header says: it holds "
                  << description.frames << " of " << description.claimedFrames << " sample frames; processing those\n";

    // The description is moved into the reader, so from here on it is read through `in`.
    AudioFile::Reader input (inputName, std::move (description));
    const auto layout = AudioFile::outputLayout (input, *kind, settings.floatOutput);
    const auto& in = input.description();

    // AIFF sizes are 32-bit; a WAV that large is written as RF64.
    if (*kind == AudioFile::Kind::aiff && AudioFile::fileSize (layout) > 0xffffffffLL)
        throw Failure { "'" + outputName + "' would be larger than 4 GB, which AIFF cannot hold: name it .wav" };

    // Single precision cannot hold a 32-bit integer sample.
    if (in.encoding.bytes == 4 && ! in.encoding.floating)
        settings.doublePrecision = true;

    // The layout can point to `input` for the chunks to carry, so the reader has to outlive the
    // writer. Being declared earlier, it is destroyed later.
    AudioFile::Writer file (outputName, layout);
    int64_t clipped = 0;
    double peak = 0.0;

    // The input is processed by the frames really present, not by the number its header claims.
    // The progress bar appears only for more than five seconds of audio, and only when stderr is a
    // terminal, so a log file gets no carriage returns.
    render ({ in.numChannels, in.frames,
              [&] (juce::AudioBuffer<double>& block, int64_t start, int n) { input.read (block, start, n); },
              [&] (const juce::AudioBuffer<double>& block, int offset, int n)
              {
                  // Measured before the write, while values above full scale are still there: a
                  // peak of 1.26 is reported as 2.0 dBFS. Only the pushed frames count, so the
                  // dropped latency does not.
                  for (int c = 0; c < in.numChannels; ++c)
                      peak = std::max (peak, block.getMagnitude (c, offset, n));

                  clipped += file.write (block, offset, n);
              } },
            in.sampleRate, settings, ProgressBar (in.frames > 5 * in.sampleRate && isatty (STDERR_FILENO)));

    file.finish();

    if (clipped > 0)
        std::cerr << "mqf9d-render: warning: " << clipped << " samples clipped at full scale (peak "
                  << juce::String (peak, 2) << ", " << juce::String (juce::Decibels::gainToDecibels (peak), 1)
                  << " dBFS); --float writes a 32-bit float WAV that keeps them\n";
}

//==============================================================================
constexpr double demoRate = 48000.0;

/** Three seconds of pink noise, then a five-second logarithmic sweep from 20 Hz to 20 kHz. */
juce::AudioBuffer<float> demoSignal()
{
    const auto noiseLength = (int) (3 * demoRate), sweepLength = (int) (5 * demoRate);
    juce::AudioBuffer<float> audio (2, noiseLength + sweepLength);
    // A fixed seed gives the same noise on every run. The generator's numbers are set by the C++
    // standard but the distribution's method is not, so another standard library may give
    // different samples.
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
        // b[6] still holds the previous sample's share of the white noise here. It is set only
        // after the sum; swapping the two lines would remove that one-sample delay and change the
        // spectrum.
        const auto pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        audio.setSample (0, n, (float) (0.03 * pink));
    }

    const auto rate = std::log (20000.0 / 20.0), duration = 5.0;

    for (int n = 0; n < sweepLength; ++n)
    {
        const auto t = n / demoRate;
        // The integral of a frequency that grows as 20 * exp (t * rate / duration): 20 Hz at the
        // start, about 632 Hz after 2.5 seconds, 20 kHz after 5. The phase starts at 0, so the
        // sweep begins at zero level.
        const auto phase = 2.0 * M_PI * 20.0 * duration / rate * (std::exp (t * rate / duration) - 1.0);
        audio.setSample (0, noiseLength + n, (float) (0.5 * std::sin (phase)));
    }

    // Both loops fill the left channel only; the right one becomes an exact copy.
    audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    return audio;
}

std::vector<double> plotFrequencies()
{
    std::vector<double> f;

    // Steps of 0.005 in the exponent are 200 points per decade, evenly spaced on the logarithmic
    // axis. The ascending order matters to measuredResponse, which stops at the first frequency it
    // cannot measure.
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

    // The result is shorter than `frequencies` when these go past 24 kHz; what there is still
    // matches them index by index, as plotResponse expects.
    for (const auto f : frequencies)
    {
        if (f >= demoRate / 2.0)
            break;

        std::complex<double> sum;
        // Sums the impulse response against a rotating unit vector, which is the Fourier transform
        // at exactly f, with no grid of bins to fall between. Multiplying by `step` for each
        // sample spares a sine and cosine. The impulse's position and any latency left in turn
        // only the phase, which the magnitude drops.
        const auto step = std::polar (1.0, -2.0 * M_PI * f / demoRate);
        std::complex<double> rotation { 1.0 };

        for (int n = 0; n < impulse.getNumSamples(); ++n, rotation *= step)
            sum += (double) h[n] * rotation;

        // The floor stops the logarithm at -240 dB, where a sum of zero would give minus infinity.
        db.push_back (20.0 * std::log10 (std::max (std::abs (sum), 1e-12)));
    }

    return db;
}

/** Drawn for print at half a page's width, where a label of 34 pixels is 8 points high. */
juce::Image plotResponse (const juce::String& title, const std::vector<double>& frequencies,
                          const std::vector<double>& network, const std::vector<double>& measured)
{
    constexpr int width = 1000, height = 600;
    constexpr float labelSize = 34.0f;
    constexpr double topDb = 10.0, bottomDb = -90.0;
    // The plot spans 130 to 970 across and 100 to 500 down. The margins hold the decibel labels on
    // the left, the title and legend above, and the frequency labels and caption below.
    const juce::Rectangle<float> area (130.0f, 100.0f, width - 160.0f, height - 200.0f);
    const auto x = [&] (double f)
    { return area.getX() + area.getWidth() * (float) (std::log10 (f / 10.0) / std::log10 (3000.0)); };
    // Curves run on past the bottom, where the plot's edge cuts them.
    const auto y = [&] (double db)
    {
        // 0 dB lands at 100 + 400 * 10 / 100 = 140. Levels are first limited to between -140 and
        // 60 dB, so that even minus infinity from the network gives a finite point: -140 dB is at
        // 700, well below the plot.
        return area.getY()
               + area.getHeight()
                     * (float) ((topDb - juce::jlimit (bottomDb - 50.0, topDb + 50.0, db)) / (topDb - bottomDb));
    };

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setFont (labelSize);

    for (const auto f : { 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 30000.0 })
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawVerticalLine ((int) x (f), area.getY(), area.getBottom());

        if (f == 30000.0)
            continue; // too close to 20k for a label of this size

        g.setColour (juce::Colours::black);
        const auto label = f >= 1000.0 ? juce::String (f / 1000.0) + "k" : juce::String (f);
        g.drawText (label, juce::Rectangle<float> (x (f) - 40.0f, area.getBottom() + 4.0f, 80.0f, labelSize),
                    juce::Justification::centredTop);
    }

    // Whole tens are exact in a double, so the comparison with 0 and the remainder below need no
    // tolerance. Lines come every 10 dB but labels only at multiples of 20, which leaves -90 and
    // 10 without one.
    for (auto db = bottomDb; db <= topDb; db += 10.0)
    {
        g.setColour (db == 0.0 ? juce::Colours::grey : juce::Colours::lightgrey);
        g.drawHorizontalLine ((int) y (db), area.getX(), area.getRight());

        if (std::fmod (db, 20.0) != 0.0)
            continue;

        g.setColour (juce::Colours::black);
        g.drawText (juce::String (db) + " dB",
                    juce::Rectangle<float> (0.0f, y (db) - labelSize / 2.0f, area.getX() - 8.0f, labelSize),
                    juce::Justification::centredRight);
    }

    g.setColour (juce::Colours::black);
    g.drawText ("Frequency (Hz)",
                juce::Rectangle<float> (area.getX(), (float) height - labelSize - 10.0f, area.getWidth(), labelSize),
                juce::Justification::centred);
    g.setFont (juce::Font (labelSize + 2.0f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<float> (10.0f, 4.0f, (float) width - 20.0f, labelSize + 6.0f),
                juce::Justification::centredLeft, true);

    const auto drawCurve = [&] (const std::vector<double>& db, juce::Colour colour, float thickness)
    {
        juce::Path path;

        // The loop runs over the curve's own length, so the measured curve ends below 24 kHz while
        // the network's goes on to the right edge.
        for (size_t i = 0; i < db.size(); ++i)
        {
            const juce::Point<float> point { x (frequencies[i]), y (db[i]) };
            i == 0 ? path.startNewSubPath (point) : path.lineTo (point);
        }

        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };

    const auto networkColour = juce::Colour (0xff1f5fbf), pluginColour = juce::Colour (0xffe0701a);
    {
        // The clip region applies to the curves alone: it is restored at the end of this scope, as
        // the legend below lies outside the plot's area.
        const juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (area.toNearestInt());
        // The network goes first and wider, so that where the two curves agree it still shows as a
        // border on both sides of the plug-in's.
        drawCurve (network, networkColour, 6.0f);
        drawCurve (measured, pluginColour, 2.5f);
    }

    g.setFont (juce::Font (labelSize));
    g.setColour (networkColour);
    g.drawText ("analogue network", juce::Rectangle<float> (10.0f, 48.0f, width / 2.0f, labelSize),
                juce::Justification::centredLeft);
    g.setColour (pluginColour);
    g.drawText ("plug-in at 48 kHz", juce::Rectangle<float> (width / 2.0f, 48.0f, width / 2.0f - 10.0f, labelSize),
                juce::Justification::centredRight);
    return image;
}

void writePng (const std::string& path, const juce::Image& image)
{
    // The picture is encoded in memory first, so the file object is created only once all its
    // bytes are ready.
    juce::MemoryOutputStream picture;
    juce::PNGImageFormat().writeImageToStream (image, picture);
    QLT::ReplacingFile file (path);
    file.write (picture.getData(), picture.getDataSize());

    if (const auto result = file.finish(); result.failed())
        throw Failure { "cannot write '" + path + "': " + result.getErrorMessage().toStdString() };
}

/** The response of the settings, measured through the processor, over the analogue network's. */
void writePlot (const std::string& path, const juce::String& titlePrefix, const Settings& settings)
{
    auto processor = makeProcessor();
    const auto frequencies = plotFrequencies();
    const auto step = [&] (const juce::String& id)
    {
        auto& parameter = choiceParameter (*processor, id);
        const auto value = settings.values.find (id);
        // The stored value is normalised, and converting it back snaps to a whole step, so the
        // cast loses nothing. The default is fetched through the base class because
        // AudioParameterChoice makes that method private.
        return (int) parameter.convertFrom0to1 (
            value != settings.values.end() ? value->second
                                           : static_cast<juce::AudioProcessorParameter&> (parameter).getDefaultValue());
    };

    // Only these three steps shape the network's curve and the title. The rest of the settings,
    // the power switch among them, affect just the measured curve.
    const auto lowCut = step ("LowCut"), highCut = step ("HiCut"), load = step ("Z");
    std::vector<double> network;

    for (const auto f : frequencies)
        network.push_back (20.0
                           * std::log10 (std::abs (QLT::MQF9DNetwork::analogueResponse (lowCut, highCut, load, f))));

    const auto title = titlePrefix + choiceParameter (*processor, "LowCut").choices[lowCut] + ", "
                       + choiceParameter (*processor, "HiCut").choices[highCut] + ", "
                       + choiceParameter (*processor, "Z").choices[load];
    writePng (path, plotResponse (title, frequencies, network, measuredResponse (settings, frequencies)));
}

void renderDemo (const Settings& base)
{
    const auto& folder = base.demoFolder;

    // A folder that already exists counts as success, so the demo can be run again into the same
    // place.
    if (! folder.createDirectory())
        throw Failure { "cannot create '" + folder.getFullPathName() + "'" };

    const auto input = demoSignal();
    const auto path = [&] (const juce::String& name)
    { return folder.getChildFile (name).getFullPathName().toStdString(); };
    writeAudio (path ("demo-input.wav"), input, demoRate);

    auto processor = makeProcessor();

    for (int p = 0; p < processor->numPresets; ++p)
    {
        const auto name = processor->presets[(size_t) p].name;
        // Each program needs its own copy of the base settings. applyProgram adds only what is
        // missing, so with a shared one the first program's values would stay for all the others.
        auto settings = base;
        applyProgram (*processor, name, settings);

        // render replaces the audio in place, so it gets a copy and every program starts from the
        // same signal.
        auto audio = input;
        render (audio, demoRate, settings);
        writeAudio (path (name + ".wav"), audio, demoRate);
        writePlot (path (name + ".png"), name + ": ", settings);
        std::cout << folder.getChildFile (name).getFullPathName() << ".wav, .png\n";
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that JUCE is running before any processor, font or image is made, and
    // shuts down after they are gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::vector<std::string> args (argv + 1, argv + argc);

    // A limit on file sizes ends a write with an error to report, not the program without a word.
    signal (SIGXFSZ, SIG_IGN);

    try
    {
        const auto arguments = parseArguments (args);

        // Answered before checkArguments, so help and version work beside an unknown option or a
        // bad value.
        if (arguments.help)
        {
            std::cout << usage;
            return 0;
        }

        if (arguments.version)
        {
            std::cout << "mqf9d-render (" JucePlugin_Name ") " JucePlugin_VersionString "\n";
            return 0;
        }

        const auto settings = checkArguments (arguments);

        // A plot and a file can be asked for in one run, and the plot is drawn first. The demo
        // runs only when neither is given, so step options by themselves apply to every program of
        // the demo.
        if (! settings.plotFile.empty())
            writePlot (settings.plotFile, {}, settings);

        if (! settings.files.empty())
            processFile (settings);
        else if (settings.plotFile.empty())
            renderDemo (settings);

        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "mqf9d-render: " << failure.message << "\n";
        return 1;
    }
}
