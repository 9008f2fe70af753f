#include "qlt_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_WINDOWS
#include <io.h>
#endif

namespace QLT
{
namespace
{
    /** The system's reason as a phrase: "permission denied", "no space left on device". */
    juce::String errorPhrase (const juce::String& text)
    {
        return text.substring (0, 1).toLowerCase() + text.substring (1);
    }

#if JUCE_WINDOWS
    // Paths are UTF-8 here; Windows takes them as UTF-16, not in the narrow calls' code page.
    std::wstring wide (const std::string& path)
    {
        return juce::String::fromUTF8 (path.c_str()).toWideCharPointer();
    }
    std::filesystem::path toPath (const std::string& path)
    {
        return wide (path);
    }
    int syncToDisk (int descriptor)
    {
        return _commit (descriptor);
    }
    int removeFile (const std::string& path)
    {
        return _wunlink (wide (path).c_str());
    }
#else
    std::filesystem::path toPath (const std::string& path)
    {
        return path;
    }
    int syncToDisk (int descriptor)
    {
        return fsync (descriptor);
    }
    int removeFile (const std::string& path)
    {
        return unlink (path.c_str());
    }

    std::string resolveLinks (const std::string& path)
    {
        std::error_code error;
        const auto resolved = std::filesystem::weakly_canonical (path, error);
        return error ? path : resolved.string();
    }
#endif
} // namespace

#if JUCE_WINDOWS
// Windows files carry no mode, group or owner to keep, and links are rare: the checks and the
// temporary file need only the read-only attribute and a name of their own.
ReplacingFile::ReplacingFile (const std::string& path)
    : target (path)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));

    if (file.isDirectory())
        status = juce::Result::fail ("it is a folder");
    else if (file.existsAsFile() && ! file.hasWriteAccess())
        status = juce::Result::fail ("it is write-protected");

    if (status.failed())
        return;

    for (auto attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        const auto name = ".qlt-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
        temporary = file.getSiblingFile (name).getFullPathName().toStdString();
        descriptor =
            _wopen (wide (temporary).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);

        if (descriptor < 0 && errno != EEXIST)
            break;
    }

    if (descriptor < 0)
    {
        temporary.clear();
        fail (errno);
    }
}
#else
ReplacingFile::ReplacingFile (const std::string& path)
    : target (resolveLinks (path))
{
    struct stat existing
    {};
    const auto exists = stat (target.c_str(), &existing) == 0;

    // Where a link leads nowhere (a folder of dotfiles not mounted, say) neither it nor a file at
    // its destination is made.
    if (struct stat link {}; ! exists && lstat (target.c_str(), &link) == 0 && S_ISLNK (link.st_mode))
        status = juce::Result::fail ("it is a link to nothing");
    else if (exists && S_ISDIR (existing.st_mode))
        status = juce::Result::fail ("it is a folder");
    else if (exists && ! S_ISREG (existing.st_mode))
        status = juce::Result::fail ("it is not a regular file");
    else if (exists && (existing.st_mode & 0222) == 0)
        status = juce::Result::fail ("it is write-protected");
    else if (exists && access (target.c_str(), W_OK) != 0)
        status = juce::Result::fail (errno == EROFS ? "its file system is read-only" : "it is write-protected");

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
#endif

ReplacingFile::~ReplacingFile()
{
    if (descriptor >= 0)
    {
        close (descriptor);
        removeFile (temporary);
    }
}

void ReplacingFile::fail (int error)
{
    if (status.wasOk())
        status = juce::Result::fail (errorPhrase (std::strerror (error)));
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

    if (status.wasOk() && syncToDisk (descriptor) != 0)
        fail (errno);

    if (descriptor >= 0 && close (descriptor) != 0)
        fail (errno);

    descriptor = -1;

    // Over an existing file as one step, on Windows too (where the C library's rename refuses).
    if (std::error_code error; status.wasOk())
    {
        std::filesystem::rename (toPath (temporary), toPath (target), error);

        if (error)
            status = juce::Result::fail (errorPhrase (error.message()));
    }

    if (status.failed())
        removeFile (temporary);

    return status;
}

juce::Result replaceFile (const juce::File& file, const juce::String& text)
{
    ReplacingFile replacing (file.getFullPathName().toStdString());
    replacing.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return replacing.finish();
}
} // namespace QLT
