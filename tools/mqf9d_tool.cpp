/*
 * Runs a small drawing tool from its command line and turns failures thrown along the way into
 * exit codes: `run` calls `draw`, whose `write` and `writePng` calls throw back to it.
 */
#include "mqf9d_tool.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <stdexcept>

namespace Tool
{
void write (const juce::File& file, const juce::MemoryBlock& data)
{
    if (! file.replaceWithData (data.getData(), data.getSize()))
        throw std::runtime_error (("cannot write " + file.getFullPathName()).toStdString());

    std::cout << file.getFullPathName() << "\n";
}

void writePng (const juce::File& file, const juce::Image& image)
{
    // Encoded in memory first, so a failed encode leaves an existing file untouched.
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        throw std::runtime_error (("cannot encode " + file.getFullPathName()).toStdString());

    write (file, png.getMemoryBlock());
}

int run (int argc, char** argv, const char* name, const std::function<void (const juce::File& folder)>& draw)
{
    if (argc != 2)
    {
        std::cerr << "Usage: " << name << " FOLDER\n";
        return 2;
    }

    // Declared outside the try, so JUCE stays initialised until `draw` and the error handling are
    // done.
    const juce::ScopedJuceInitialiser_GUI juce;
    // An absolute argument is taken as it is; a relative one resolves against the working
    // directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    try
    {
        if (! folder.createDirectory())
            throw std::runtime_error (("cannot create " + folder.getFullPathName()).toStdString());

        draw (folder);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << name << ": " << e.what() << "\n";
        return 1;
    }
}
} // namespace Tool
