// The renderer's file layer on any bytes: the header is read as the renderer reads it, the audio in
// full, then written back in every layout the renderer writes (outputLayout) and read back, which
// must give the same file: channels, rate, frames, encoding, carried chunks and samples.

#include "mqf9d_audio_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
using namespace AudioFile;

// Enough for every header and a little audio; longer files take the same paths, only slower.
constexpr int64_t maxFrames = 1 << 16;

const std::string& folder()
{
    static const std::string path = []
    {
        std::string pattern =
            (std::getenv ("TMPDIR") != nullptr ? std::string (std::getenv ("TMPDIR")) : "/tmp") + "/mqf9d-fuzz-XXXXXX";
        return std::string (mkdtemp (pattern.data()));
    }();
    return path;
}

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "the file read back differs: %s\n", what);
        std::abort();
    }
}

void writeBytes (const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream (path, std::ios::binary | std::ios::trunc)
        .write (reinterpret_cast<const char*> (data), (std::streamsize) size);
}

bool sameChunks (const std::vector<Chunk>& a, const std::vector<Chunk>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].size != b[i].size)
            return false;

    return true;
}

void writeAndReadBack (const Reader& input, const juce::AudioBuffer<double>& audio, Kind kind, bool floatOutput)
{
    const auto& in = input.description();
    const auto carried = kind == in.kind;
    const auto layout = outputLayout (input, kind, floatOutput);
    const auto& encoding = layout.format.encoding;
    const auto path = folder() + (kind == Kind::wav ? "/out.wav" : "/out.aiff");

    {
        Writer writer (path, layout);
        writer.write (audio, 0, (int) in.frames);
        writer.finish();
    }

    const auto back = describe (path);
    require (back.numChannels == in.numChannels, "channels");
    require (std::llround (back.sampleRate) == std::llround (in.sampleRate), "sample rate");
    require (back.frames == in.frames && back.claimedFrames == in.frames, "frames");
    require (back.encoding == encoding, "encoding");

    if (carried)
        require (sameChunks (back.before, in.before) && sameChunks (back.after, in.after), "chunks");

    Reader reader (path, back);
    juce::AudioBuffer<double> again (in.numChannels, (int) in.frames);
    reader.read (again, 0, (int) in.frames);

    // In the input's own encoding every sample comes back exactly.
    if (encoding.bytes == in.encoding.bytes && encoding.floating == in.encoding.floating)
        for (int c = 0; c < in.numChannels; ++c)
            for (int n = 0; n < (int) in.frames; ++n)
            {
                const auto x = audio.getSample (c, n), y = again.getSample (c, n);
                require (x == y || (std::isnan (x) && std::isnan (y)), "samples");
            }
}
} // namespace

// libFuzzer's entry point, declared first as its own header would.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto inputPath = folder() + "/in";
    writeBytes (inputPath, data, size);

    try
    {
        const auto description = describe (inputPath);
        if (description.frames > maxFrames)
            return 0;

        Reader input (inputPath, description);
        juce::AudioBuffer<double> audio (description.numChannels, (int) description.frames);
        input.read (audio, 0, (int) description.frames);

        // The layouts the renderer writes: the input's own kind with its chunks, the other kind
        // plain, and a float WAV (--float).
        for (const auto kind : { Kind::wav, Kind::aiff })
            writeAndReadBack (input, audio, kind, false);

        writeAndReadBack (input, audio, Kind::wav, true);
    }
    catch (const Failure&)
    {
        // A file the renderer refuses, with a reason: that is the outcome wanted.
    }

    return 0;
}
