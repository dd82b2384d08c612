#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// Points HOME and the XDG folders at a fresh temporary folder, so that no test (nor any program
// a test starts, which inherits the environment) reads or writes the user's documents, presets or
// settings, and every test process starts from a clean machine. Named by a UUID so that parallel
// test processes never share one.
inline juce::File makeIsolatedHome (const juce::String& prefix)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile (prefix + "-" + juce::Uuid().toString());
    home.createDirectory();
    for (auto* sub : { "Documents", ".config", ".local/share", ".cache" })
        home.getChildFile (sub).createDirectory();

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
    return home;
}
