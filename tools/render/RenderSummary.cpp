/*
 * Turns the figures gathered during a render into the plain-text report that main prints once the
 * job has succeeded. toText works down the fields in a fixed order, leans on the two local helpers
 * for layout and on realTimeFactor for the speed, and changes nothing in the summary, so it can be
 * called repeatedly.
 */
#include "RenderSummary.h"

namespace
{
juce::String row (const juce::String& label, const juce::String& text)
{
    // Pads the label to 13 characters so the values line up in one column; a longer label is not
    // cut but pushes its value to the right.
    return "  " + label.paddedRight (' ', 13) + text + "\n";
}

juce::String levels (const LevelStatistics& level)
{
    return "peak " + LevelStatistics::toText (LevelStatistics::toDecibels (level.peak())).paddedLeft (' ', 11)
           + "   RMS " + LevelStatistics::toText (LevelStatistics::toDecibels (level.rms())).paddedLeft (' ', 11);
}
} // namespace

double RenderSummary::realTimeFactor() const
{
    // Zero means no usable figure, which toText prints as n/a. Otherwise 480000 samples at 48000
    // Hz rendered in 2 s give 10 / 2 = 5.
    if (renderSeconds <= 0.0 || sampleRate <= 0.0)
        return 0.0;
    return ((double) lengthInSamples / sampleRate) / renderSeconds;
}

juce::String RenderSummary::toText() const
{
    // A summary that was never filled has a rate of 0, and 0 / 0 would print as NaN.
    const auto seconds = sampleRate > 0.0 ? (double) lengthInSamples / sampleRate : 0.0;

    juce::String text;
    text << "Rendered " << source << " -> " << destination << "\n";
    text << row ("audio", juce::String (sampleRate, 0) + " Hz, " + juce::String (numChannels)
                              + (numChannels == 1 ? " channel, " : " channels, ") + juce::String (seconds, 3) + " s ("
                              + juce::String (lengthInSamples) + " samples)");
    text << row ("output", outputFormat);
    text << row ("processing", processing);
    if (! changedParameters.isEmpty())
        text << row ("parameters", changedParameters.joinIntoString (", "));
    text << row ("input", levels (inputLevel));
    text << row ("output", levels (outputLevel));
    if (ranProcessor)
        text << row ("latency", juce::String (latencySamples) + " samples reported"
                                    + (latencySamples == 0  ? juce::String()
                                       : latencyCompensated ? juce::String (", compensated")
                                                            : juce::String (", left in the output")));
    else
        text << row ("latency", "none reported (no processor ran)");

    const auto factor = realTimeFactor();
    text << row ("real time", (factor > 0.0 ? juce::String (factor, 1) + " x" : juce::String ("n/a")) + " ("
                                  + juce::String (seconds, 3) + " s of audio in " + juce::String (renderSeconds, 3)
                                  + " s)");

    for (const auto& warning : warnings)
        text << "  warning: " << warning << "\n";
    return text;
}
