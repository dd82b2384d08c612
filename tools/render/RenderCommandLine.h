#pragma once

#include "RenderOptions.h"

#include <juce_core/juce_core.h>

// Reads the renderer's command line into RenderOptions. Everything that can be checked without
// touching a file is checked here: option names, parameter IDs and ranges, block size, formats.
namespace RenderCommandLine
{
struct ParseResult
{
    RenderOptions options;
    juce::String error; // empty when the command line is good

    bool succeeded() const noexcept { return error.isEmpty(); }
};

// arguments: the command line without the program name. Relative paths are taken from workingDirectory.
ParseResult parse (const juce::StringArray& arguments, const juce::File& workingDirectory);

// Reads "ID=VALUE" against the parameter table; fails with a message that names the range.
juce::Result parseSetting (const juce::String& text, RenderOptions::Setting& setting);

juce::String usage();
} // namespace RenderCommandLine
