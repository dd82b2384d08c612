#include "EditorTestSupport.h"

#include "editor/FocusRing.h"
#include "editor/RovozirezAudioProcessorEditor.h"
#include "editor/ValueReadout.h"
#include "engine/RovozirezAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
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
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance)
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

// Moves the display's pointer and presses its button and keys through the X server's test
// extension, so that events reach the editor as a user's do. Unavailable without the
// extension's client library.
class FakePointer
{
public:
    FakePointer()
    {
        x11 = dlopen ("libX11.so.6", RTLD_LAZY);
        xtst = dlopen ("libXtst.so.6", RTLD_LAZY);
        if (x11 == nullptr || xtst == nullptr)
            return;

        openDisplay = (OpenDisplay) dlsym (x11, "XOpenDisplay");
        closeDisplay = (CloseDisplay) dlsym (x11, "XCloseDisplay");
        flush = (Flush) dlsym (x11, "XFlush");
        fakeMotion = (FakeMotion) dlsym (xtst, "XTestFakeMotionEvent");
        fakeButton = (FakeButton) dlsym (xtst, "XTestFakeButtonEvent");
        fakeKey = (FakeKey) dlsym (xtst, "XTestFakeKeyEvent");
        keysymToKeycode = (KeysymToKeycode) dlsym (x11, "XKeysymToKeycode");
        if (openDisplay != nullptr && closeDisplay != nullptr && flush != nullptr && fakeMotion != nullptr
            && fakeButton != nullptr && fakeKey != nullptr && keysymToKeycode != nullptr)
            display = openDisplay (nullptr);
    }

    ~FakePointer()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    bool isAvailable() const { return display != nullptr; }

    void moveTo (juce::Point<int> screenPosition)
    {
        fakeMotion (display, -1, screenPosition.x, screenPosition.y, 0);
        flush (display);
    }

    void setButtonDown (bool down)
    {
        fakeButton (display, leftButton, down ? 1 : 0, 0);
        flush (display);
    }

    void click()
    {
        setButtonDown (true);
        setButtonDown (false);
    }

    // Presses and releases the key of an X key symbol.
    void tap (unsigned long keysym)
    {
        const auto keycode = keysymToKeycode (display, keysym);
        fakeKey (display, keycode, 1, 0);
        fakeKey (display, keycode, 0, 0);
        flush (display);
    }

    static constexpr unsigned long tabKey = 0xff09; // XK_Tab
    static constexpr unsigned long upKey = 0xff52;  // XK_Up

private:
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using Flush = int (*) (void*);
    using FakeMotion = int (*) (void*, int, int, int, unsigned long);
    using FakeButton = int (*) (void*, unsigned int, int, unsigned long);
    using FakeKey = int (*) (void*, unsigned int, int, unsigned long);
    using KeysymToKeycode = unsigned char (*) (void*, unsigned long);

    static constexpr unsigned int leftButton = 1;

    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Flush flush = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;
    FakeKey fakeKey = nullptr;
    KeysymToKeycode keysymToKeycode = nullptr;
};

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
    if (! haveDisplay())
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

        for (int attempt = 0; attempt < 50 && (window.getPeer() == nullptr || ! window.isShowing()); ++attempt)
            pumpMessages (20);
        pumpMessages (500);
        opened = takePictures (window, *editor);

        auto* drive = processor.getParameterState().getParameter ("driveKnob");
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

// The editor as a user meets it, with the display's own pointer and keyboard: resting on a knob
// shows its value for a moment, and only once; a drag shows the value as it changes and a moment
// longer, though the pointer ends up off the knob; the tab key rings a knob and the arrow keys
// turn it. The window sits below the one of the test above, so that the two can run side by side
// under one display.
TEST (EditorWindow, AnswersARealPointerAndKeyboard)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display; run under xvfb-run -a";
    FakePointer pointer;
    if (! pointer.isAvailable())
        GTEST_SKIP() << "needs the X test extension's client library (libXtst)";

    installQuietXErrorHandler();
    const juce::Rectangle<int> windowArea (0, 440, 920, 404);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr || ! display->totalArea.contains (windowArea))
        GTEST_SKIP() << "the display is too small for a second window";

    const auto settingsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                    .getNonexistentChildFile ("velmora-pointer-settings", "", false);
    settingsFolder.createDirectory();
    RovozirezAudioProcessorEditor::setSettingsFolderOverride (settingsFolder);
    {
        RovozirezAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::DocumentWindow window ("Velmora", juce::Colour (0xffff00ff), 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (windowArea.getPosition());
        window.setVisible (true);
        for (int attempt = 0; attempt < 50 && (window.getPeer() == nullptr || ! window.isShowing()); ++attempt)
            pumpMessages (20);
        pumpMessages (300);

        ValueReadout* readout = nullptr;
        for (auto* child : editor->getChildren())
            if (auto* r = dynamic_cast<ValueReadout*> (child))
                readout = r;
        auto* highPass = childNamed (*editor, "hpKnob");
        auto* drive = childNamed (*editor, "driveKnob");
        ASSERT_NE (readout, nullptr);
        ASSERT_NE (highPass, nullptr);
        ASSERT_NE (drive, nullptr);
        constexpr int longerThanTheMoment = ValueReadout::lingerMs + 400;

        const auto highPassCentre = highPass->getScreenBounds().getCentre();
        pointer.moveTo (highPassCentre.translated (-3, 0));
        pumpMessages (60);
        pointer.moveTo (highPassCentre);
        pumpMessages (200);
        EXPECT_TRUE (readout->isVisible());
        EXPECT_EQ (readout->getKnobShown(), highPass);
        EXPECT_EQ (readout->getText(), "20 Hz");
        pumpMessages (longerThanTheMoment);
        EXPECT_FALSE (readout->isVisible());
        pumpMessages (longerThanTheMoment);
        EXPECT_FALSE (readout->isVisible());

        const auto driveCentre = drive->getScreenBounds().getCentre();
        pointer.moveTo (driveCentre);
        pumpMessages (100);
        pointer.setButtonDown (true);
        pumpMessages (50);
        for (int step = 1; step <= 20; ++step)
        {
            pointer.moveTo (driveCentre.translated (0, -4 * step));
            pumpMessages (20);
        }
        pumpMessages (100);
        EXPECT_TRUE (readout->isVisible());
        EXPECT_EQ (readout->getKnobShown(), drive);
        EXPECT_GT (processor.getParameterState().getRawParameterValue ("driveKnob")->load(), 0.2f);
        auto* driveKnob = dynamic_cast<juce::Slider*> (drive);
        ASSERT_NE (driveKnob, nullptr);
        EXPECT_EQ (readout->getText(), driveKnob->getTextFromValue (driveKnob->getValue()));

        pointer.setButtonDown (false);
        pumpMessages (100);
        EXPECT_TRUE (readout->isVisible());
        pumpMessages (longerThanTheMoment);
        EXPECT_FALSE (readout->isVisible());

        // A click on the bare panel focuses the editor; the tab key then reaches the first knob,
        // rings it and shows its value, and the up key turns it by a hundredth of its range.
        // The window's own focus event may come after the first click and give the window the
        // focus, as a host's does; a click after it focuses the editor.
        pointer.moveTo (editor->localPointToGlobal (juce::Point<int> (30, 300)));
        pumpMessages (50);
        for (int attempt = 0; attempt < 5 && juce::Component::getCurrentlyFocusedComponent() != editor.get(); ++attempt)
        {
            pointer.click();
            pumpMessages (200);
        }
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), editor.get());
        pointer.tap (FakePointer::tabKey);
        pumpMessages (200);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), highPass);
        EXPECT_EQ (readout->getKnobShown(), highPass);
        FocusRing* ring = nullptr;
        for (auto* child : editor->getChildren())
            if (auto* r = dynamic_cast<FocusRing*> (child))
                ring = r;
        ASSERT_NE (ring, nullptr);
        EXPECT_TRUE (ring->isVisible());
        EXPECT_EQ (ring->getControlSurrounded(), highPass);

        pointer.tap (FakePointer::upKey);
        pumpMessages (200);
        EXPECT_NEAR (processor.getParameterState().getRawParameterValue ("hpKnob")->load(), 20.0f + 4.8f, 0.05f);
        EXPECT_EQ (readout->getText(), "25 Hz");

        pointer.moveTo (windowArea.getBottomRight().translated (200, 100));
        pumpMessages (50);
        window.clearContentComponent();
    }
    RovozirezAudioProcessorEditor::setSettingsFolderOverride ({});
    settingsFolder.deleteRecursively();
}
