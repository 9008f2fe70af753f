/*
 * Parses WAV and AIFF headers, decodes their samples to doubles and writes doubles back in either
 * format. describe turns a file's header into a Description; a Reader uses it to fetch frames;
 * outputLayout combines it with the wanted format into a Layout; and a Writer emits everything up
 * to the audio in its constructor, the samples in write and the trailing chunks in finish. Chunks
 * other than format and audio are remembered as offsets into the input, so the Reader must stay
 * alive until the Writer has finished. Problems are thrown as Failure with a message for the user.
 * The name of the temporary output file is process-wide state shared with a signal handler, so
 * only one Writer may exist at a time.
 */
#include "mqf9d_audio_file.h"

#include "MQF9DNetwork.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AudioFile
{
namespace
{
    // The largest size a 32-bit chunk header can hold. In an RF64 file this value in the data
    // chunk means that the real size is in the ds64 chunk.
    constexpr int64_t largest32 = 0xffffffffLL;
    // Low enough that adding a chunk size to a position inside a file cannot overflow int64_t,
    // which the walk in describe depends on.
    constexpr int64_t largestChunk = (int64_t) 1 << 62;
    // Real files hold a few dozen chunks; a header of millions is made to exhaust the reader.
    constexpr size_t maxChunks = 65536;

    std::string inQuotes (const std::string& path)
    {
        return "'" + path + "'";
    }

    /** The system's reason, as a phrase: "permission denied", "no space left on device". */
    std::string errorText (int error)
    {
        auto text = std::string (std::strerror (error));
        if (! text.empty())
            text[0] = (char) std::tolower ((unsigned char) text[0]);
        return text;
    }

    // Closes the descriptor on every way out of a scope, exceptions included, so describe can
    // throw anywhere after opening. Copying is deleted because two owners would close the same
    // number twice.
    struct Descriptor
    {
        explicit Descriptor (int d)
            : fd (d)
        {
        }
        ~Descriptor()
        {
            if (fd >= 0)
                close (fd);
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        int fd;
    };

    /** Up to `size` bytes at `offset`; fewer where the file ends. */
    std::vector<unsigned char> readAt (int fd, int64_t offset, int64_t size)
    {
        std::vector<unsigned char> bytes ((size_t) std::max<int64_t> (0, size));
        size_t got = 0;

        // pread may deliver less than asked for, so it is repeated until the buffer is full. End
        // of file and an error both end the loop, and the caller sees either one only as a result
        // shorter than it requested.
        while (got < bytes.size())
        {
            const auto n = pread (fd, bytes.data() + got, bytes.size() - got, (off_t) offset + (off_t) got);
            if (n <= 0)
                break;
            got += (size_t) n;
        }

        bytes.resize (got);
        return bytes;
    }

    uint64_t little (const unsigned char* p, int bytes)
    {
        uint64_t v = 0;
        for (int i = bytes; --i >= 0;)
            v = (v << 8) | p[i];
        return v;
    }

    uint64_t big (const unsigned char* p, int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Stores the lowest `bytes` bytes of v and drops the rest. That is what makes negative samples
    // work: -2 cast to uint64_t and stored in 3 bytes gives fe ff ff, its 24-bit two's complement
    // form.
    void putLittle (unsigned char* p, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i, v >>= 8)
            p[i] = (unsigned char) v;
    }

    void putBig (unsigned char* p, uint64_t v, int bytes)
    {
        for (int i = bytes; --i >= 0; v >>= 8)
            p[i] = (unsigned char) v;
    }

    /** The 80-bit extended float AIFF keeps its sample rate in. */
    double readExtended (const unsigned char* p)
    {
        // The top bit of the first two bytes is the sign, the other 15 are an exponent biased by
        // 16383. The mantissa keeps its leading 1 explicitly and has 63 fraction bits, hence the
        // extra -63. For 44100 Hz the exponent field is 16398 and the mantissa 44100 * 2^48, so
        // the result is 44100 * 2^48 * 2^(15 - 63) = 44100.
        const auto exponent = (int) (big (p, 2) & 0x7fff);
        const auto mantissa = big (p + 2, 8);
        const auto value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        return (p[0] & 0x80) != 0 ? -value : value;
    }

    void writeExtended (unsigned char* p, double value)
    {
        // frexp puts the leading 1 just below the binary point while the format wants it just
        // above, so the exponent is lowered by one. 48000 splits into 0.732421875 * 2^16, giving
        // an exponent field of 16 - 1 + 16383 = 16398 and a mantissa of 48000 * 2^48. Zero and
        // negative values are stored as ten zero bytes.
        int exponent = 0;
        const auto fraction = std::frexp (value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
        putBig (p, value > 0.0 ? (uint64_t) (exponent - 1 + 16383) : 0, 2);
        putBig (p + 2, value > 0.0 ? (uint64_t) std::ldexp (fraction, 64) : 0, 8);
    }

    // Too few bytes give an empty string, which equals no chunk id, so a file shorter than its
    // header simply fails the comparisons in describe.
    std::string idAt (const std::vector<unsigned char>& bytes, size_t at)
    {
        return bytes.size() >= at + 4 ? std::string (reinterpret_cast<const char*> (bytes.data()) + at, 4)
                                      : std::string();
    }

    //==============================================================================
    struct Parsed
    {
        Description file;
        bool formatFound = false, dataFound = false, dataBeforeFormat = false;
        int formatTag = 0, bits = 0;
        std::string compression;
        uint32_t sampleRate = 0; // as a WAV says it
        // commFrames stays at -1 for a WAV, whose format chunk has no frame count; describe then
        // derives the count from the size of the data chunk.
        int64_t dataBytes = 0, commFrames = -1;
    };

    // Decodes the format chunk only as far as its fields are present, throwing if it is too short
    // to index. Whether the values are usable is left to check, which runs once the whole file has
    // been walked.
    void parseFormat (Parsed& parsed, const std::vector<unsigned char>& b, const std::string& name)
    {
        auto& file = parsed.file;
        const auto damaged = [&] (const std::string& why)
        {
            return Failure { "cannot read " + name + ": its " + (file.kind == Kind::wav ? "WAV" : "AIFF")
                             + " header is damaged (" + why + ")" };
        };

        if (file.kind == Kind::wav)
        {
            if (b.size() < 16)
                throw damaged ("a format chunk of " + std::to_string (b.size()) + " bytes");

            parsed.formatTag = (int) little (&b[0], 2);
            file.numChannels = (int) little (&b[2], 2);
            file.sampleRate = (double) little (&b[4], 4);
            parsed.bits = (int) little (&b[14], 2);

            // An extensible header has 0xfffe where the sample format would be; the real tag is
            // the first two bytes of the sub-format identifier at byte 24. From here on the tag is
            // 1 for integer or 3 for float in both header styles.
            if (parsed.formatTag == 0xfffe)
            {
                if (b.size() < 40)
                    throw damaged ("an extensible format chunk of " + std::to_string (b.size()) + " bytes");

                parsed.formatTag = (int) little (&b[24], 2);
            }

            // WAV samples are little-endian, and signed except at 8 bits, where silence is 128
            // rather than 0. That case is what offsetBinary marks.
            file.encoding = { parsed.bits / 8, parsed.formatTag == 3, false, parsed.bits == 8 };
        }
        else
        {
            if (b.size() < 18 || (file.formType == "AIFC" && b.size() < 22))
                throw damaged ("a COMM chunk of " + std::to_string (b.size()) + " bytes");

            file.numChannels = (int) big (&b[0], 2);
            parsed.commFrames = (int64_t) big (&b[2], 4);
            parsed.bits = (int) big (&b[6], 2);
            file.sampleRate = readExtended (&b[8]);
            parsed.compression = file.formType == "AIFC" ? idAt (b, 18) : "NONE";

            const auto floating = parsed.compression == "fl32" || parsed.compression == "FL32";
            // AIFF samples are big-endian unless the compression type is "sowt", which is the same
            // integer data with its bytes swapped.
            file.encoding = { (parsed.bits + 7) / 8, floating, parsed.compression != "sowt", false };
        }
    }

    void check (const Parsed& parsed, const std::string& name)
    {
        const auto& file = parsed.file;
        const auto cannotRead = [&] (const std::string& why) { return Failure { "cannot read " + name + ": " + why }; };

        // Comes first because the later tests look at fields that hold only their defaults when no
        // format chunk was parsed.
        if (! parsed.formatFound || ! parsed.dataFound || parsed.dataBeforeFormat)
            throw cannotRead (std::string ("its ") + (file.kind == Kind::wav ? "WAV" : "AIFF")
                              + " header is damaged (audio data before the format, or either missing)");

        if (file.numChannels > 2)
            throw Failure { name + " has " + std::to_string (file.numChannels) + " channels; at most 2 are supported" };

        if (file.numChannels < 1)
            throw Failure { name + " has no channels" };

        if (file.kind == Kind::wav && parsed.formatTag != 1 && parsed.formatTag != 3)
            throw cannotRead ("compressed samples (WAV format " + std::to_string (parsed.formatTag)
                              + ") are not supported");

        // Gets its own message ahead of the list below, which would otherwise report 64-bit float
        // as a compressed format.
        if (file.kind == Kind::aiff && (parsed.compression == "fl64" || parsed.compression == "FL64"))
            throw cannotRead (
                "64-bit float samples are not supported (8, 16, 24 and 32-bit integer and 32-bit float are)");

        const auto known = { "NONE", "twos", "sowt", "fl32", "FL32" };
        if (file.kind == Kind::aiff && std::find (known.begin(), known.end(), parsed.compression) == known.end())
            throw cannotRead ("compressed samples (AIFF-C '" + parsed.compression + "') are not supported");

        const auto floating = file.encoding.floating;
        // Float must be exactly 32 bits, which lets Reader::read copy 4 bytes straight into a
        // float. Integers must fill whole bytes, so 8, 16, 24 and 32 pass while 12 or 20 are
        // refused.
        const auto supported =
            floating ? parsed.bits == 32 : parsed.bits % 8 == 0 && parsed.bits >= 8 && parsed.bits <= 32;

        if (! supported)
            throw cannotRead (std::to_string (parsed.bits) + "-bit " + (floating ? "float" : "integer")
                              + " samples are not supported (8, 16, 24 and 32-bit integer and 32-bit float are)");

        if (! QLT::MQF9DNetwork::supportsRate (file.sampleRate))
        {
            // An AIFF's rate is an 80-bit float: it can be beyond any whole number, or none.
            const auto rate = std::isfinite (file.sampleRate) && std::abs (file.sampleRate) < 1e15
                                  ? ", " + std::to_string (std::llround (file.sampleRate)) + " Hz,"
                                  : std::string();
            throw cannotRead ("its sample rate" + rate + " is not supported (8000 to 768000 Hz are)");
        }
    }
} // namespace

//==============================================================================
Description describe (const std::string& path)
{
    const auto name = inQuotes (path);
    const auto cannotRead = [&] (const std::string& why) { return Failure { "cannot read " + name + ": " + why }; };

    struct stat status
    {};
    // The file type is examined before opening because opening a named pipe for reading would wait
    // until something writes to it.
    if (stat (path.c_str(), &status) != 0)
        throw cannotRead (errorText (errno));

    if (S_ISDIR (status.st_mode))
        throw cannotRead ("it is a folder");

    if (! S_ISREG (status.st_mode))
        throw cannotRead ("it is not a regular file");

    const Descriptor in (open (path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw cannotRead (errorText (errno));

    const auto size = (int64_t) status.st_size;
    const auto head = readAt (in.fd, 0, 12);
    Parsed parsed;
    auto& file = parsed.file;
    file.formType = idAt (head, 8);

    if ((idAt (head, 0) == "RIFF" || idAt (head, 0) == "RF64") && file.formType == "WAVE")
        file.kind = Kind::wav;
    else if (idAt (head, 0) == "FORM" && (file.formType == "AIFF" || file.formType == "AIFC"))
        file.kind = Kind::aiff;
    else
        throw cannotRead ("not a WAV or AIFF file");

    const auto wav = file.kind == Kind::wav;
    const std::string formatId = wav ? "fmt " : "COMM", dataId = wav ? "data" : "SSND";
    const auto damaged = [&] (const std::string& why)
    { return cannotRead (std::string ("its ") + (wav ? "WAV" : "AIFF") + " header is damaged (" + why + ")"); };
    int64_t ds64DataBytes = -1;

    // Walks the chunks from just after the 12-byte file header. Each step needs a full 8-byte
    // chunk header, so up to 7 stray bytes at the end are ignored.
    for (int64_t position = 12; position + 8 <= size;)
    {
        const auto header = readAt (in.fd, position, 8);
        const auto id = idAt (header, 0);
        auto chunkSize = (int64_t) (wav ? little (&header[4], 4) : big (&header[4], 4));
        const auto body = position + 8;

        // The chunks carried are kept by their place in the input, but their list grows with their number.
        if (file.before.size() + file.after.size() >= maxChunks)
            throw damaged ("more than " + std::to_string (maxChunks) + " chunks besides the audio");

        // Tested before the check for running past the end, so audio that was cut off, or whose
        // size was never filled in, is still accepted. The frame count is limited to what the file
        // holds after the loop.
        if (id == dataId)
        {
            // ds64DataBytes is -1 until a ds64 chunk has been seen, so that chunk has to come
            // before the data chunk to have an effect.
            if (wav && chunkSize == largest32 && ds64DataBytes >= 0)
                chunkSize = ds64DataBytes;

            // No file reaches 2^62 bytes; a size beyond that is no size a header can mean.
            if (chunkSize < 0 || chunkSize > largestChunk)
                throw damaged ("its '" + id + "' chunk claims " + std::to_string ((uint64_t) chunkSize) + " bytes");

            // The body of an SSND chunk starts with a 4-byte offset and a 4-byte block size, and
            // the samples begin `offset` bytes after those 8. With an offset of 16, the audio
            // starts 24 bytes into the body and the chunk's size counts those 24 bytes too.
            const auto offsetBytes = readAt (in.fd, body, 4);
            const auto offset = wav || offsetBytes.size() < 4 ? 0 : (int64_t) big (offsetBytes.data(), 4);
            parsed.dataFound = true;
            parsed.dataBeforeFormat = ! parsed.formatFound;
            file.dataStart = body + (wav ? 0 : 8 + offset);
            parsed.dataBytes = std::max<int64_t> (0, chunkSize - (file.dataStart - body));
        }
        else if (body + chunkSize > size)
        {
            if (! parsed.dataFound)
                throw damaged ("its '" + id + "' chunk runs past the end of the file");
            break; // a cut-off chunk after the audio is left out
        }
        else if (id == formatId && ! parsed.formatFound)
        {
            const auto bytes = readAt (in.fd, body, chunkSize);
            file.format.assign (bytes.begin(), bytes.end());
            // The number of carried chunks that stood ahead of the format, so that the Writer can
            // put it back in place. For the order JUNK, fmt, LIST, data, `before` holds JUNK and
            // LIST and the position is 1.
            file.formatPosition = file.before.size();
            parsed.formatFound = true;
            parseFormat (parsed, bytes, name);
        }
        else if (wav && id == "ds64")
        {
            const auto bytes = readAt (in.fd, body, 16);
            if (bytes.size() == 16)
                ds64DataBytes = (int64_t) little (&bytes[8], 8);
        }
        else
        {
            (parsed.dataFound ? file.after : file.before).push_back ({ id, body, chunkSize });
        }

        // Chunks start at even offsets, so an odd body is followed by a pad byte that its size
        // does not count.
        position = body + chunkSize + (chunkSize & 1);
    }

    // Must come before the divisions below: it refuses files with no channels or with zero-bit
    // samples, whose frames would have no bytes.
    check (parsed, name);

    const auto frameBytes = file.frameBytes();
    // claimedFrames is what the header promises and frames what can really be read; they differ
    // for a cut-off file. With 4-byte frames, a WAV data chunk claiming 4000 bytes of which 1002
    // are present gives 1000 claimed and 250 readable frames, the partial last frame being
    // dropped.
    file.claimedFrames = parsed.dataBytes / frameBytes;
    if (parsed.commFrames >= 0)
        file.claimedFrames = parsed.commFrames;

    // The audio ends with its chunk or the file, whichever comes first: what follows is other chunks.
    const auto available = std::min (parsed.dataBytes, std::max<int64_t> (0, size - file.dataStart));
    file.frames = std::min (file.claimedFrames, available / frameBytes);
    return file;
}

// Judges by the last extension of the file name alone, ignoring case, so "take.2.WAV" is a WAV.
// The result is empty for a missing or different extension, and the file need not exist.
std::optional<Kind> kindForName (const std::string& path)
{
    const auto name = std::filesystem::path (path).filename().string();
    const auto dot = name.rfind ('.');
    auto extension = dot == std::string::npos ? std::string() : name.substr (dot);
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });

    if (extension == ".wav")
        return Kind::wav;

    if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
        return Kind::aiff;

    return {};
}

//==============================================================================
Reader::Reader (const std::string& p, Description d)
    : path (p),
      file (std::move (d)),
      fd (open (p.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (fd < 0)
        throw Failure { "cannot read " + inQuotes (path) + ": " + errorText (errno) };
}

Reader::~Reader()
{
    close (fd);
}

// Fills frames 0 to numFrames - 1 of the block from frame `start` of the file. The range must lie
// within the description's frames, and the block must have room for it in every channel. pread
// takes an explicit position, so blocks can be read in any order and Writer::copyChunks can use
// the same descriptor in between.
void Reader::read (juce::AudioBuffer<double>& block, int64_t start, int numFrames)
{
    const auto frameBytes = file.frameBytes();
    bytes.resize ((size_t) (numFrames * frameBytes));

    if (pread (fd, bytes.data(), bytes.size(), (off_t) (file.dataStart + start * frameBytes)) != (ssize_t) bytes.size())
        throw Failure { "cannot read " + inQuotes (path) + ": it changed while being read" };

    const auto& e = file.encoding;
    // Maps integer full scale to -1 up to just under 1: at 16 bits the factor is 1/32768, so
    // -32768 becomes -1.0 and 32767 about 0.99997. Float samples skip it and may lie beyond that
    // range.
    const auto scale = 1.0 / std::ldexp (1.0, e.bytes * 8 - 1);

    for (int n = 0; n < numFrames; ++n)
        for (int c = 0; c < file.numChannels; ++c)
        {
            const auto* p = &bytes[(size_t) (n * frameBytes + c * e.bytes)];
            const auto raw = e.bigEndian ? big (p, e.bytes) : little (p, e.bytes);
            double x;

            if (e.floating)
            {
                float f;
                const auto word = (uint32_t) raw;
                std::memcpy (&f, &word, 4);
                x = f;
            }
            else
            {
                const auto bits = e.bytes * 8;
                auto v = (int64_t) raw - (e.offsetBinary ? 128 : 0);
                // raw was assembled without a sign, so a set top bit means the value is 2^bits too
                // large. At 24 bits, 0xffffff is 16777215 and becomes -1 after subtracting
                // 16777216. Offset binary has already been centred by the 128 above.
                if (! e.offsetBinary && (raw >> (bits - 1)) != 0)
                    v -= (int64_t) 1 << bits;
                x = (double) v * scale;
            }

            block.setSample (c, n, x);
        }
}

//==============================================================================
namespace
{
    /** Carries a WAV format chunk over to another encoding, keeping the rest (an extensible header's
    channel mask included). */
    std::vector<char> wavFormatFor (std::vector<char> format, Encoding e, int numChannels)
    {
        // The chunk must hold at least 16 bytes, or 40 when it is extensible; parseFormat and
        // freshLayout see to that. Bytes per second and bytes per frame depend on the sample width
        // and have to change with it: 24-bit stereo at 48000 Hz needs 288000 and 6.
        auto* b = reinterpret_cast<unsigned char*> (format.data());
        const auto tag = e.floating ? 3u : 1u;
        const auto rate = little (&b[4], 4);
        putLittle (&b[8], rate * (uint64_t) (numChannels * e.bytes), 4);
        putLittle (&b[12], (uint64_t) (numChannels * e.bytes), 2);

        if (little (&b[0], 2) == 0xfffe)
        {
            putLittle (&b[18], (uint64_t) e.bytes * 8, 2); // valid bits
            putLittle (&b[24], tag, 2);
        }
        else
        {
            putLittle (&b[0], tag, 2);
        }

        putLittle (&b[14], (uint64_t) e.bytes * 8, 2);
        return format;
    }

    /** The bytes a chunk takes in the file: header, body and the pad byte after an odd body. */
    int64_t chunkBytes (int64_t size)
    {
        return 8 + size + (size & 1);
    }
} // namespace

// Describes an output that takes nothing over from an input file. The null source records this,
// and fileSize and Writer use it to decide whether an AIFF-C file needs a version chunk of its
// own.
Layout freshLayout (Kind kind, int numChannels, double sampleRate, Encoding encoding, int64_t frames)
{
    Description d;
    d.kind = kind;
    d.numChannels = numChannels;
    d.sampleRate = sampleRate;
    d.encoding = encoding;
    d.frames = d.claimedFrames = frames;

    if (kind == Kind::wav)
    {
        d.formType = "WAVE";
        d.format.resize (16);
        auto* b = reinterpret_cast<unsigned char*> (d.format.data());
        putLittle (&b[0], encoding.floating ? 3 : 1, 2);
        putLittle (&b[2], (uint64_t) numChannels, 2);
        putLittle (&b[4], (uint64_t) std::llround (sampleRate), 4);
        // Channels, rate and tag have to be in place by now, because wavFormatFor reads the tag
        // and the rate back to work out the remaining fields.
        d.format = wavFormatFor (d.format, encoding, numChannels);
    }
    else
    {
        // Float needs AIFF-C; integers stay in plain AIFF, which every reader takes.
        d.formType = encoding.floating ? "AIFC" : "AIFF";
        d.format.resize (encoding.floating ? 24 : 18);
        auto* b = reinterpret_cast<unsigned char*> (d.format.data());
        // Bytes 2 to 5, the frame count, are left at zero here; the Writer's constructor fills
        // them in when it writes the chunk.
        putBig (&b[0], (uint64_t) numChannels, 2);
        putBig (&b[6], (uint64_t) encoding.bytes * 8, 2);
        writeExtended (&b[8], sampleRate);

        if (encoding.floating)
            std::memcpy (&b[18], "fl32\0\0", 6);
    }

    return { d, nullptr };
}

// Starts from the whole input description, so the lists of chunks to carry come along. The layout
// keeps only the address of `source`, which must therefore outlive it and any Writer made from it.
Layout carriedLayout (const Reader& source, Encoding encoding)
{
    auto d = source.description();

    if (d.kind == Kind::wav && ! (encoding == d.encoding))
        d.format = wavFormatFor (d.format, encoding, d.numChannels);

    d.encoding = encoding;
    return { d, &source };
}

Encoding integerEncoding (Kind kind, int bytes)
{
    return { bytes, false, kind == Kind::aiff, kind == Kind::wav && bytes == 1 };
}

Layout outputLayout (const Reader& input, Kind kind, bool floatOutput)
{
    const auto& in = input.description();
    // Float is used when asked for, and also when a float input changes between WAV and AIFF.
    // Otherwise the same kind keeps the input's encoding, and a different kind keeps the sample
    // width but takes that kind's byte order and sign: an 8-bit WAV becomes signed 8-bit AIFF.
    const auto encoding = floatOutput || (in.encoding.floating && kind != in.kind)
                              ? Encoding { 4, true, kind == Kind::aiff, false }
                          : kind == in.kind ? in.encoding
                                            : integerEncoding (kind, in.encoding.bytes);

    if (kind == in.kind)
        return carriedLayout (input, encoding);

    return freshLayout (kind, in.numChannels, in.sampleRate, encoding, in.frames);
}

// Counts the 12-byte file header and each chunk with its header and padding, but not the ds64
// chunk, which the Writer adds itself. A fresh 16-bit stereo WAV of 1000 frames takes 12 + 24 + 8
// + 4000 = 4044 bytes.
int64_t fileSize (const Layout& layout)
{
    const auto& d = layout.format;
    auto size = 12 + chunkBytes ((int64_t) d.format.size())
                + chunkBytes (d.frames * d.frameBytes() + (d.kind == Kind::aiff ? 8 : 0));

    for (const auto* chunks : { &d.before, &d.after })
        for (const auto& chunk : *chunks)
            size += chunkBytes (chunk.size);

    // A carried AIFF-C file brings any version chunk along among its own chunks, so one is counted
    // only for a fresh layout. The Writer tests the same condition; the two must agree or the size
    // in the file header will be wrong.
    if (d.formType == "AIFC" && layout.source == nullptr)
        size += chunkBytes (4);

    return size;
}

//==============================================================================
namespace
{
    /** The temporary file being written, removed if the user stops the program. */
    char interruptedFile[4096] {};
    constexpr int stoppingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

    // Runs as a signal handler, so it is limited to calls that POSIX permits there and reads a
    // plain character array instead of a std::string. Restoring the default action and raising the
    // signal again lets the process end as killed by that signal, which is what its parent expects
    // to see.
    void removeTemporaryFileAndStop (int signalNumber)
    {
        if (interruptedFile[0] != 0)
            unlink (interruptedFile);

        signal (signalNumber, SIG_DFL);
        raise (signalNumber);
    }

    void setStopsHeld (bool held)
    {
        sigset_t stops;
        sigemptyset (&stops);
        for (const auto s : stoppingSignals)
            sigaddset (&stops, s);
        sigprocmask (held ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
    }

    /** Holds the stopping signals back from before the temporary file appears until watchForStop
        knows its name, so that a stop in between still removes it. */
    const std::string& holdingStops (const std::string& path)
    {
        setStopsHeld (true);
        return path;
    }

    void watchForStop (const std::string& temporary)
    {
        // Copies at most 4095 characters, leaving the last byte of the array zero so that the name
        // is always terminated.
        std::strncpy (interruptedFile, temporary.c_str(), sizeof (interruptedFile) - 1);
        for (const auto s : stoppingSignals)
            signal (s, removeTemporaryFileAndStop);
        // A stop that arrived while the signals were held is delivered now, when both the name and
        // the handler are in place.
        setStopsHeld (false);
    }

    void stopWatching()
    {
        for (const auto s : stoppingSignals)
            signal (s, SIG_DFL);
        interruptedFile[0] = 0;
    }

    /** Stops with the reason `file` gives, if any. */
    void check (const QLT::ReplacingFile& file, const std::string& path)
    {
        if (file.getStatus().failed())
            throw Failure { "cannot write " + inQuotes (path) + ": "
                            + file.getStatus().getErrorMessage().toStdString() };
    }
} // namespace

//==============================================================================
Writer::Writer (const std::string& p, Layout l)
    : path (p),
      file (holdingStops (p)),
      layout (std::move (l))
{
    // Precedes check, which may throw: the stopping signals would otherwise stay blocked after a
    // failed open.
    watchForStop (file.getTemporaryPath());
    check (file, path);

    const auto& d = layout.format;
    const auto wav = d.kind == Kind::wav;
    const auto dataBytes = d.frames * d.frameBytes();
    const auto withoutDs64 = fileSize (layout);
    // The 32-bit size fields no longer suffice beyond this point, so a large WAV becomes RF64 with
    // a ds64 chunk holding the 64-bit sizes. That chunk adds 36 bytes to the total.
    const auto rf64 = wav && (withoutDs64 > largest32 || dataBytes > largest32);
    const auto total = withoutDs64 + (rf64 ? chunkBytes (28) : 0);
    unsigned char b[36] {};

    // Uses the start of b as scratch space, so the contents of a chunk may be placed in b only
    // after its header has been written. WAV sizes too large for 32 bits are stored as 0xffffffff,
    // the value that makes describe turn to ds64.
    const auto chunkHeader = [&] (const char* id, int64_t size)
    {
        std::memcpy (b, id, 4);
        wav ? putLittle (b + 4, (uint64_t) std::min (size, largest32), 4) : putBig (b + 4, (uint64_t) size, 4);
        put (b, 8);
    };

    // Sizes go out before any audio and are not revised later, so the calls to write must add up
    // to exactly the layout's number of frames. The size in the file header excludes its own 8
    // bytes of id and size.
    chunkHeader (rf64 ? "RF64" : (wav ? "RIFF" : "FORM"), total - 8);
    put (d.formType.data(), 4);

    if (rf64)
    {
        chunkHeader ("ds64", 28);
        putLittle (b, (uint64_t) (total - 8), 8);
        putLittle (b + 8, (uint64_t) dataBytes, 8);
        putLittle (b + 16, (uint64_t) d.frames, 8);
        putLittle (b + 24, 0, 4);
        put (b, 28);
    }

    if (d.formType == "AIFC" && layout.source == nullptr)
    {
        chunkHeader ("FVER", 4);
        putBig (b, 0xa2805140, 4); // the version of AIFF-C every reader knows
        put (b, 4);
    }

    const auto formatAt = d.before.begin() + (long) d.formatPosition;
    copyChunks ({ d.before.begin(), formatAt });

    auto format = d.format;
    if (! wav)
        putBig (reinterpret_cast<unsigned char*> (&format[2]), (uint64_t) d.frames, 4);

    chunkHeader (wav ? "fmt " : "COMM", (int64_t) format.size());
    put (format.data(), format.size());
    if ((format.size() & 1) != 0)
        put ("", 1);
    copyChunks ({ formatAt, d.before.end() });
    chunkHeader (wav ? "data" : "SSND", dataBytes + (wav ? 0 : 8));

    if (! wav)
        put ("\0\0\0\0\0\0\0\0", 8); // no offset, no block alignment
}

Writer::~Writer()
{
    stopWatching();
}

// Checks after each write, so that a full disk stops the work at once and not only in finish.
void Writer::put (const void* data, size_t size)
{
    file.write (data, size);
    check (file, path);
}

// Copies chunk bodies from the input in pieces of at most 1 MiB, so a large embedded chunk need
// not fit in memory. The pad byte is copied with the body: a 5-byte chunk says 5 in its header and
// takes 6 bytes after it. Fresh layouts have a null source but also no chunks, so the source is
// never touched for them.
void Writer::copyChunks (const std::vector<Chunk>& chunks)
{
    const auto& d = layout.format;

    for (const auto& chunk : chunks)
    {
        unsigned char header[8];
        std::memcpy (header, chunk.id.data(), 4);
        d.kind == Kind::wav ? putLittle (header + 4, (uint64_t) chunk.size, 4)
                            : putBig (header + 4, (uint64_t) chunk.size, 4);
        put (header, 8);

        for (int64_t done = 0; done < chunk.size + (chunk.size & 1);)
        {
            auto piece = readAt (layout.source->descriptor(), chunk.offset + done,
                                 std::min<int64_t> (1 << 20, chunk.size + (chunk.size & 1) - done));
            piece.resize (
                (size_t) std::min<int64_t> (1 << 20, chunk.size + (chunk.size & 1) - done)); // a missing pad byte

            // A WAV's frame count follows its audio.
            if (chunk.id == "fact" && done == 0 && piece.size() >= 4)
                putLittle (piece.data(), (uint64_t) d.frames, 4);

            put (piece.data(), piece.size());
            done += (int64_t) piece.size();
        }
    }
}

// Encodes numFrames frames of the block, starting at its frame `offset`, and appends them to the
// file. Returns how many single samples, not frames, had to be limited; float output is stored
// unlimited and adds nothing to that count.
int64_t Writer::write (const juce::AudioBuffer<double>& block, int offset, int numFrames)
{
    const auto& e = layout.format.encoding;
    const auto channels = layout.format.numChannels;
    const auto scale = std::ldexp (1.0, e.bytes * 8 - 1);
    int64_t clipped = 0;
    bytes.resize ((size_t) (numFrames * channels * e.bytes));

    for (int n = 0; n < numFrames; ++n)
        for (int c = 0; c < channels; ++c)
        {
            const auto x = block.getSample (c, offset + n);
            uint64_t raw;

            if (e.floating)
            {
                const auto f = (float) x;
                uint32_t word;
                std::memcpy (&word, &f, 4);
                raw = word;
            }
            else
            {
                // At 16 bits the scale is 32768 and the range -32768 to 32767. So 0.5 becomes
                // 16384, -1.0 fits exactly, and 1.0 becomes 32768, is limited to 32767 and counts
                // as clipped. NaN and infinity have no integer value; they become silence and are
                // not counted.
                const auto v = std::isfinite (x) ? std::nearbyint (x * scale) : 0.0;
                const auto limited = std::clamp (v, -scale, scale - 1.0);
                clipped += limited != v ? 1 : 0;
                raw = (uint64_t) ((int64_t) limited + (e.offsetBinary ? 128 : 0));
            }

            auto* p = &bytes[(size_t) ((n * channels + c) * e.bytes)];
            e.bigEndian ? putBig (p, raw, e.bytes) : putLittle (p, raw, e.bytes);
        }

    put (bytes.data(), bytes.size());
    written += numFrames;
    return clipped;
}

// Must be called once after the last write. The pad byte comes first, because the chunks that
// follow the audio have to start at an even offset: three mono 24-bit frames are 9 bytes and need
// one.
void Writer::finish()
{
    const auto dataBytes = written * layout.format.frameBytes();
    if ((dataBytes & 1) != 0)
        put ("", 1);

    copyChunks (layout.format.after);
    file.finish();
    // Finishing the file can itself fail, and its status is the only place where that shows.
    check (file, path);
}
} // namespace AudioFile
