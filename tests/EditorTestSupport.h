#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>

// Helpers for the editor's tests: synthetic artwork whose pixels say which frame or half was
// drawn, a way to let the message loop deliver asynchronous notifications, and a window for
// the tests that need one.
namespace EditorTestSupport
{
// Every frame is filled with one opaque colour whose red channel is the frame index and whose
// green channel is its complement, so that a pixel names the frame it came from.
inline juce::Colour colourOfFrame (int frame)
{
    return juce::Colour ((juce::uint8) frame, (juce::uint8) (255 - frame), (juce::uint8) 0x40, (juce::uint8) 0xff);
}

inline juce::Image syntheticStrip (int frames, int frameWidth, int frameHeight)
{
    juce::Image strip (juce::Image::ARGB, frameWidth, frames * frameHeight, true);
    juce::Graphics g (strip);
    for (int frame = 0; frame < frames; ++frame)
    {
        g.setColour (colourOfFrame (frame));
        g.fillRect (0, frame * frameHeight, frameWidth, frameHeight);
    }
    return strip;
}

// Two states: the upper half is frame 0's colour, the lower half frame 1's.
inline juce::Image syntheticTwoState (int width, int halfHeight)
{
    return syntheticStrip (2, width, halfHeight);
}

// The frame whose colour is at (x, y), or -1 when the pixel is not a frame colour (nothing or
// a blend was drawn there).
inline int frameAt (const juce::Image& image, int x, int y)
{
    const auto pixel = image.getPixelAt (x, y);
    if (pixel.getAlpha() != 0xff || pixel.getBlue() != 0x40 || pixel.getRed() + pixel.getGreen() != 255)
        return -1;
    return pixel.getRed();
}

inline int frameAtCentre (const juce::Image& image)
{
    return frameAt (image, image.getWidth() / 2, image.getHeight() / 2);
}

inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

inline bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

// A plug-in's host owns the X error handler; JUCE installs its own only in stand-alone
// applications. Without a window manager some of the atoms JUCE asks about do not exist, and
// Xlib's default handler would end the process on the first such request, so the test does what
// a host does and installs a handler that lets the request fail quietly.
inline void installQuietXErrorHandler()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto* library = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = (SetErrorHandler) dlsym (library, "XSetErrorHandler"))
            setHandler ([] (void*, void*) { return 0; });
}

// Puts a component on the desktop, unseen, for as long as it lives: the framework gives
// accessibility handlers only to components in a window. Needs an X display.
class ScopedOnDesktop
{
public:
    explicit ScopedOnDesktop (juce::Component& c) : component (c)
    {
        installQuietXErrorHandler();
        component.addToDesktop (0);
    }

    ~ScopedOnDesktop() { component.removeFromDesktop(); }

private:
    juce::Component& component;
};
} // namespace EditorTestSupport
