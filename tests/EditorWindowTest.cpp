#include "EditorTestSupport.h"

#include "editor/RovozirezAudioProcessorEditor.h"
#include "engine/RovozirezAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

using namespace EditorTestSupport;

namespace
{
// A plug-in's host owns the X error handler; JUCE installs its own only in stand-alone
// applications. Without a window manager some of the atoms JUCE asks about do not exist, and
// Xlib's default handler would end the process on the first such request, so the test does what
// a host does and installs a handler that lets the request fail quietly.
void installQuietXErrorHandler()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto* library = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = (SetErrorHandler) dlsym (library, "XSetErrorHandler"))
            setHandler ([] (void*, void*) { return 0; });
}

// The share of pixels whose channels differ by more than `tolerance` between two images of
// the same size.
double differingShare (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance ||
                std::abs (p.getBlue() - q.getBlue()) > tolerance)
                ++differing;
        }
    }
    return (double) differing / (double) (a.getWidth() * a.getHeight());
}
} // namespace

// Opens the editor in a real window on the X display and reads the window's pixels back from
// the display server. Needs a display: CI runs the test executable under xvfb-run. With
// VELMORA_EDITOR_SCREENSHOT set, the screenshot is written there as PNG.
TEST (EditorWindow, DrawsOnARealDisplay)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display; run under xvfb-run -a";

    installQuietXErrorHandler();

    const auto settingsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                    .getNonexistentChildFile ("velmora-window-settings", "", false);
    settingsFolder.createDirectory();
    RovozirezAudioProcessorEditor::setSettingsFolderOverride (settingsFolder);

    juce::Image shot;
    juce::Image rendered;
    {
        RovozirezAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);

        // Magenta shows through wherever the editor failed to draw.
        juce::DocumentWindow window ("Velmora", juce::Colour (0xffff00ff), 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        window.toFront (false);

        for (int attempt = 0; attempt < 50 && (window.getPeer() == nullptr || !window.isShowing()); ++attempt)
            pumpMessages (20);
        pumpMessages (500);

        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        shot = juce::createSnapshotOfNativeWindow (peer->getNativeHandle());
        rendered = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        window.clearContentComponent();
    }

    RovozirezAudioProcessorEditor::setSettingsFolderOverride ({});
    settingsFolder.deleteRecursively();

    ASSERT_TRUE (shot.isValid());
    EXPECT_EQ (shot.getWidth(), 920);
    EXPECT_EQ (shot.getHeight(), 404);
    ASSERT_EQ (shot.getBounds(), rendered.getBounds());

    int magenta = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (shot.getPixelAt (x, y).withAlpha ((juce::uint8) 0xff) == juce::Colour (0xffff00ff))
                ++magenta;
    EXPECT_EQ (magenta, 0);

    // What the display shows is what the editor paints.
    EXPECT_LT (differingShare (shot, rendered, 8), 0.01);

    if (const auto* path = std::getenv ("VELMORA_EDITOR_SCREENSHOT"))
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (png.writeImageToStream (shot.convertedToFormat (juce::Image::RGB), stream));
    }
}
