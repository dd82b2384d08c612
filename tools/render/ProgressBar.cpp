/*
 * Redraws one terminal line in place by returning to its start with a carriage return. The state
 * of the last drawing decides whether an update prints; finish resets it.
 */
#include "ProgressBar.h"

#include <unistd.h>

namespace
{
constexpr int barWidthCharacters = 40;
constexpr juce::uint32 redrawIntervalMs = 100;
} // namespace

ProgressBar::ProgressBar (std::FILE* output, bool shouldDraw) : stream (output), enabled (shouldDraw) {}

bool ProgressBar::streamIsTerminal (std::FILE* output)
{
    return isatty (fileno (output)) != 0;
}

void ProgressBar::update (double fraction)
{
    if (! enabled)
        return;

    const auto clamped = juce::jlimit (0.0, 1.0, fraction);
    const int percent = (int) (clamped * 100.0);
    const auto now = juce::Time::getMillisecondCounter();
    // The first drawing and 100 % skip the time limit, so the bar appears at once and ends full.
    if (percent == lastPercent || (drawn && percent < 100 && now - lastDrawMs < redrawIntervalMs))
        return;

    const int filled = (int) (clamped * barWidthCharacters);
    std::fprintf (stream, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString (".", barWidthCharacters - filled).toRawUTF8(), percent);
    std::fflush (stream);

    drawn = true;
    lastPercent = percent;
    lastDrawMs = now;
}

void ProgressBar::finish()
{
    if (! enabled || ! drawn)
        return;

    // The 7 extra columns are two brackets, a space, three digits and the percent sign.
    std::fprintf (stream, "\r%s\r", juce::String::repeatedString (" ", barWidthCharacters + 7).toRawUTF8());
    std::fflush (stream);
    drawn = false;
    lastPercent = -1;
}
