#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

// Shows one frame of a vertical film strip, chosen by an atomic level written elsewhere (the
// audio thread). 0 selects the first frame, 1 the last; the component repaints itself every
// 16 ms once it has an image.
class FilmStripComponent final : public juce::Component, public juce::Timer
{
public:
    explicit FilmStripComponent (const std::atomic<float>& levelToShow);
    ~FilmStripComponent() override;

    // frames must be at least 1: the frame height is the image height divided by it.
    void setImage (const juce::Image& strip, std::uint64_t frames);

    void timerCallback() override;
    void paint (juce::Graphics&) override;

    // Highest frame ever shown, whatever the strip length.
    static constexpr int lastShownFrame = 60;
    static constexpr int repaintIntervalMs = 16;

private:
    const std::atomic<float>& level;
    juce::Image image;
    std::uint64_t numFrames = 0;
    float opacity = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
