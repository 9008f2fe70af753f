#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace QLT
{
/** Writes a file beside its target and moves it over the target only when complete, as careful
    editors save: an existing target keeps its mode, its group and (where the process may) its
    owner; a target that is write-protected, or is not a regular file, is refused; a target that is
    a symbolic link is written through to the link's target. A failure leaves the target as it was,
    with no temporary file beside it.

    The path is taken as bytes, whatever their encoding. Reasons are phrases such as "it is
    write-protected" or "no space left on device", for the caller to put after the file's name.
*/
class ReplacingFile
{
public:
    explicit ReplacingFile (const std::string& path);
    ~ReplacingFile();

    ReplacingFile (const ReplacingFile&) = delete;
    ReplacingFile& operator= (const ReplacingFile&) = delete;

    /** Whether everything so far went well, and if not, why. */
    const juce::Result& getStatus() const noexcept { return status; }

    void write (const void* data, size_t size);

    /** Moves the complete file over the target. */
    juce::Result finish();

    /** Where the file is written until it is complete; removing it abandons the write. */
    const std::string& getTemporaryPath() const noexcept { return temporary; }

private:
    void flush();
    void fail (int error);

    std::string target, temporary;
    int descriptor = -1;
    std::vector<char> buffer;
    juce::Result status = juce::Result::ok();
};

/** Replaces `file` with `text` (UTF-8) through a ReplacingFile. */
juce::Result replaceFile (const juce::File& file, const juce::String& text);
} // namespace QLT
