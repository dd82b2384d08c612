#include "EditorTestSupport.h"

#include "editor/RovozirezAudioProcessorEditor.h"
#include "editor/ValueReadout.h"
#include "engine/RovozirezAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace EditorTestSupport;

namespace
{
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

struct WindowPictures
{
    juce::Image shot;     // read back from the display server
    juce::Image rendered; // the editor's own snapshot at the same moment
};

WindowPictures takePictures (juce::DocumentWindow& window, juce::Component& editor)
{
    WindowPictures pictures;
    if (auto* peer = window.getPeer())
    {
        pictures.shot = juce::createSnapshotOfNativeWindow (peer->getNativeHandle());
        pictures.rendered = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }
    return pictures;
}

void expectTheDisplayShowsWhatTheEditorPaints (const WindowPictures& pictures)
{
    const auto& shot = pictures.shot;
    ASSERT_TRUE (shot.isValid());
    EXPECT_EQ (shot.getWidth(), 920);
    EXPECT_EQ (shot.getHeight(), 404);
    ASSERT_EQ (shot.getBounds(), pictures.rendered.getBounds());

    int magenta = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (shot.getPixelAt (x, y).withAlpha ((juce::uint8) 0xff) == juce::Colour (0xffff00ff))
                ++magenta;
    EXPECT_EQ (magenta, 0);

    EXPECT_LT (differingShare (shot, pictures.rendered, 8), 0.01);
}

// With the variable set, the screenshot is written to the file it names, as PNG.
void writeScreenshotNamedBy (const char* variable, const juce::Image& shot)
{
    const auto* path = std::getenv (variable);
    if (path == nullptr)
        return;

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (png.writeImageToStream (shot.convertedToFormat (juce::Image::RGB), stream));
}

juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

int amberPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int amber = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > 235 && p.getGreen() > 190 && p.getBlue() < 165)
                ++amber;
    return amber;
}
} // namespace

// Opens the editor in a real window on the X display and reads the window's pixels back from
// the display server, first as it opens, then with the input knob held at a middle setting and
// its read-out showing. Magenta shows through wherever the editor failed to draw. Needs a
// display: CI runs the test executable under xvfb-run. With VELMORA_EDITOR_SCREENSHOT and
// VELMORA_EDITOR_READOUT_SCREENSHOT set, the two screenshots are written there as PNG.
TEST (EditorWindow, DrawsOnARealDisplay)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display; run under xvfb-run -a";

    installQuietXErrorHandler();

    const auto settingsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                    .getNonexistentChildFile ("velmora-window-settings", "", false);
    settingsFolder.createDirectory();
    RovozirezAudioProcessorEditor::setSettingsFolderOverride (settingsFolder);

    WindowPictures opened, held;
    juce::Rectangle<int> plate;
    {
        RovozirezAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);

        juce::DocumentWindow window ("Velmora", juce::Colour (0xffff00ff), 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        window.toFront (false);

        for (int attempt = 0; attempt < 50 && (window.getPeer() == nullptr || !window.isShowing()); ++attempt)
            pumpMessages (20);
        pumpMessages (500);
        opened = takePictures (window, *editor);

        auto* drive = processor.parameters->getParameter ("driveKnob");
        drive->setValueNotifyingHost (drive->convertTo0to1 (0.55f));
        auto* knob = childNamed (*editor, "driveKnob");
        ASSERT_NE (knob, nullptr);
        const auto centre = knob->getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                      juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                      0.0f, 0.0f, 0.0f, 0.0f, knob, knob, now, centre, now, 1, false);
        knob->mouseDown (press);
        pumpMessages (300);
        held = takePictures (window, *editor);

        for (auto* child : editor->getChildren())
            if (dynamic_cast<ValueReadout*> (child) != nullptr && child->isVisible())
                plate =
                    child->getBounds().toFloat().transformedBy (child->getTransform()).getSmallestIntegerContainer();
        knob->mouseUp (press);

        window.clearContentComponent();
    }

    RovozirezAudioProcessorEditor::setSettingsFolderOverride ({});
    settingsFolder.deleteRecursively();

    expectTheDisplayShowsWhatTheEditorPaints (opened);
    expectTheDisplayShowsWhatTheEditorPaints (held);

    // The read-out's amber text is on the display, and only once the knob is held.
    ASSERT_FALSE (plate.isEmpty());
    EXPECT_GT (amberPixels (held.shot, plate), 20);
    EXPECT_EQ (amberPixels (opened.shot, plate), 0);

    writeScreenshotNamedBy ("VELMORA_EDITOR_SCREENSHOT", opened.shot);
    writeScreenshotNamedBy ("VELMORA_EDITOR_READOUT_SCREENSHOT", held.shot);
}
