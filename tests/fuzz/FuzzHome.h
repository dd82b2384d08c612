#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// The processor writes its default preset under the documents folder when it is created; the
// fuzzers keep it in a folder of their own.
inline void useFuzzHome()
{
    static const auto home = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("velmora-fuzz-home-" + juce::Uuid().toString());
        folder.getChildFile ("Documents").createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DOCUMENTS_DIR", folder.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
        return folder;
    }();
    juce::ignoreUnused (home);
}
