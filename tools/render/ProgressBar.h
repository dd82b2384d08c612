#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

// A one-line progress bar on a terminal, redrawn at most a few times a second.
class ProgressBar final
{
public:
    // enabled: false makes every call do nothing (stderr is not a terminal).
    ProgressBar (std::FILE* stream, bool enabled);

    void update (double fraction); // 0 to 1
    void finish();                 // clears the line

    static bool streamIsTerminal (std::FILE* stream);

private:
    std::FILE* stream;
    bool enabled;
    bool drawn = false;
    int lastPercent = -1;
    juce::uint32 lastDrawMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBar)
};
