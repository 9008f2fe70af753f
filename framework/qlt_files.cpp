#include "qlt_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QLT
{
namespace
{
    /** The system's reason as a phrase: "permission denied", "no space left on device". */
    juce::String errorPhrase (int error)
    {
        const auto text = juce::String (std::strerror (error));
        return text.substring (0, 1).toLowerCase() + text.substring (1);
    }

    std::string resolveLinks (const std::string& path)
    {
        std::error_code error;
        const auto resolved = std::filesystem::weakly_canonical (path, error);
        return error ? path : resolved.string();
    }
} // namespace

ReplacingFile::ReplacingFile (const std::string& path)
    : target (resolveLinks (path))
{
    struct stat existing
    {};
    const auto exists = stat (target.c_str(), &existing) == 0;

    if (exists && S_ISDIR (existing.st_mode))
        status = juce::Result::fail ("it is a folder");
    else if (exists && ! S_ISREG (existing.st_mode))
        status = juce::Result::fail ("it is not a regular file");
    else if (exists && ((existing.st_mode & 0222) == 0 || access (target.c_str(), W_OK) != 0))
        status = juce::Result::fail ("it is write-protected");

    if (status.failed())
        return;

    // A short name, so that any name the file system takes for the target works.
    const auto folder = std::filesystem::path (target).parent_path();
    temporary = (folder.empty() ? std::filesystem::path (".") : folder).string() + "/.qlt-XXXXXX";
    descriptor = mkstemp (temporary.data());

    if (descriptor < 0)
    {
        temporary.clear();
        fail (errno);
        return;
    }

    if (exists)
    {
        fchmod (descriptor, existing.st_mode & 07777);

        // Where the group cannot be kept, the group gets no access rather than another group's.
        if (fchown (descriptor, existing.st_uid, existing.st_gid) != 0
            && fchown (descriptor, (uid_t) -1, existing.st_gid) != 0)
            fchmod (descriptor, existing.st_mode & 0707);
    }
    else
    {
        const auto mask = umask (0);
        umask (mask);
        fchmod (descriptor, 0666 & ~mask);
    }
}

ReplacingFile::~ReplacingFile()
{
    if (descriptor >= 0)
    {
        close (descriptor);
        unlink (temporary.c_str());
    }
}

void ReplacingFile::fail (int error)
{
    if (status.wasOk())
        status = juce::Result::fail (errorPhrase (error));
}

void ReplacingFile::write (const void* data, size_t size)
{
    if (status.failed())
        return;

    const auto* bytes = static_cast<const char*> (data);
    buffer.insert (buffer.end(), bytes, bytes + size);

    if (buffer.size() >= (1 << 20))
        flush();
}

void ReplacingFile::flush()
{
    for (size_t done = 0; done < buffer.size() && status.wasOk();)
    {
        const auto n = ::write (descriptor, buffer.data() + done, buffer.size() - done);

        if (n < 0 && errno != EINTR)
            fail (errno);

        done += (size_t) std::max<ssize_t> (0, n);
    }

    buffer.clear();
}

juce::Result ReplacingFile::finish()
{
    flush();

    if (status.wasOk() && fsync (descriptor) != 0)
        fail (errno);

    if (descriptor >= 0 && close (descriptor) != 0)
        fail (errno);

    descriptor = -1;

    if (status.wasOk() && rename (temporary.c_str(), target.c_str()) != 0)
        fail (errno);

    if (status.failed())
        unlink (temporary.c_str());

    return status;
}

juce::Result replaceFile (const juce::File& file, const juce::String& text)
{
    ReplacingFile replacing (file.getFullPathName().toStdString());
    replacing.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return replacing.finish();
}
} // namespace QLT
