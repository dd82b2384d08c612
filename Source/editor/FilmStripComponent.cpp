#include "editor/FilmStripComponent.h"

#include <algorithm>

FilmStripComponent::FilmStripComponent (const std::atomic<float>& levelToShow) : level (levelToShow) {}

FilmStripComponent::~FilmStripComponent()
{
    stopTimer();
}

void FilmStripComponent::setImage (const juce::Image& strip, std::uint64_t frames)
{
    image = strip;
    numFrames = frames;
    startTimer (repaintIntervalMs);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (! image.isValid() || numFrames == 0)
        return;

    const float v = std::max (0.0f, level.load());

    // Limited while still a float, so that a level far above 1 cannot overflow the conversion;
    // for every level that reaches the int the result is the truncated product.
    const auto lastFrame = (std::int64_t) std::min<std::uint64_t> (numFrames - 1, (std::uint64_t) lastShownFrame);
    const float product = std::min (v * (float) numFrames, (float) lastFrame);
    const int frame = (int) product;

    const int frameHeight = (int) ((std::uint64_t) image.getHeight() / numFrames);

    g.setOpacity (opacity);
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, frame * frameHeight, image.getWidth(), frameHeight);
}
