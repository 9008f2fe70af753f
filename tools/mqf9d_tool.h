#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// What the tools that draw into a folder share: their command line and how they write a file.
namespace Tool
{
/** Replaces `file` whole with `data`, or throws; says which file it wrote. */
void write (const juce::File& file, const juce::MemoryBlock& data);

void writePng (const juce::File& file, const juce::Image& image);

/** A tool's main: `name FOLDER`, the folder made if need be and handed to `draw`, a failure said in one line. */
int run (int argc, char** argv, const char* name, const std::function<void (const juce::File& folder)>& draw);
} // namespace Tool
