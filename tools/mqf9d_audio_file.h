#pragma once

// WAV (RIFF, RF64) and AIFF (AIFF, AIFF-C) files, read and written chunk by chunk: the audio is
// converted, every other chunk is carried as raw bytes, so nothing the input held is lost or parsed
// beyond what the audio needs. Paths are the bytes the user gave, whatever their encoding.

#include "qlt_files.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace AudioFile
{
/** A reason to stop, said in one line. */
struct Failure
{
    Failure (std::string text)
        : message (std::move (text))
    {
    }

    Failure (const char* text)
        : message (text)
    {
    }

    Failure (const juce::String& text)
        : message (text.toStdString())
    {
    }

    std::string message;
};

enum class Kind
{
    wav,
    aiff
};

/** How one sample is stored. */
struct Encoding
{
    int bytes = 2;
    bool floating = false;
    bool bigEndian = false;
    bool offsetBinary = false; // 8-bit WAV

    bool operator== (const Encoding&) const = default;
};

/** A chunk of the input carried as it is, found by where its body lies. */
struct Chunk
{
    std::string id;
    int64_t offset = 0, size = 0;
};

/** What a file holds, every field checked against the bytes really there. */
struct Description
{
    Kind kind = Kind::wav;
    std::string formType; // "WAVE", "AIFF" or "AIFC"
    int numChannels = 0;
    double sampleRate = 0.0;
    Encoding encoding;
    std::vector<char> format; // the fmt or COMM chunk's body
    std::vector<Chunk> before, after; // the other chunks, either side of the audio
    size_t formatPosition = 0; // how many of `before` precede the format
    int64_t dataStart = 0, claimedFrames = 0, frames = 0;

    int frameBytes() const { return numChannels * encoding.bytes; }
};

/** Reads and checks the header; a failure says why in a sentence naming `path`. */
Description describe (const std::string& path);

/** The kind a file name asks for, if any: .wav, or .aif, .aiff and .aifc. */
std::optional<Kind> kindForName (const std::string& path);

/** Reads frames of audio, converted to [-1, 1) as doubles: JUCE's converters give floats, which
    cannot hold a 32-bit integer sample. */
class Reader
{
public:
    Reader (const std::string& path, Description);
    ~Reader();

    void read (juce::AudioBuffer<double>& block, int64_t start, int numFrames);

    const Description& description() const { return file; }
    int descriptor() const { return fd; }

private:
    std::string path;
    Description file;
    int fd = -1;
    std::vector<unsigned char> bytes;
};

/** The file to write: its audio, and the chunks of `source` to carry (none if `source` is null). */
struct Layout
{
    Description format;
    const Reader* source = nullptr;
};

/** The layout of a new file of `kind` holding `frames` in `encoding`. */
Layout freshLayout (Kind kind, int numChannels, double sampleRate, Encoding encoding, int64_t frames);

/** The layout of `source`'s file in another encoding (same kind), carrying its chunks. */
Layout carriedLayout (const Reader& source, Encoding encoding);

/** Integer samples of `bytes` as `kind` stores them. */
Encoding integerEncoding (Kind kind, int bytes);

/** What the renderer writes for `input`: its own layout, chunks included, when both are of one kind;
    otherwise a plain file of `kind` in the input's sample format; 32-bit float with `floatOutput`. */
Layout outputLayout (const Reader& input, Kind kind, bool floatOutput);

/** Bytes the file of `layout` will take. */
int64_t fileSize (const Layout& layout);

/** Writes a file of `layout`, its audio given a block at a time. */
class Writer
{
public:
    Writer (const std::string& path, Layout);
    ~Writer();

    /** Returns how many samples were outside what an integer encoding holds, clipped. */
    int64_t write (const juce::AudioBuffer<double>& block, int offset, int numFrames);
    void finish();

private:
    void copyChunks (const std::vector<Chunk>&);
    void put (const void* data, size_t size);

    std::string path;
    QLT::ReplacingFile file;
    Layout layout;
    int64_t written = 0;
    std::vector<unsigned char> bytes;
};
} // namespace AudioFile
