/*
 * Checks the artwork and the typeface built into the program against what the drawing code expects
 * of them. The embeddedImages table is the reference: tests walk it or look up an entry by name,
 * decode it through JUCE's image cache, cut single pictures out of the strip and compare them by
 * pixel sums or pixel by pixel. Other checks read the PNG and font bytes directly, since decoding
 * hides the stored format. Several tests also carry frame numbers and frame sizes of their own, so
 * a change of artwork has to be followed in both the table and those tests.
 */
#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{
// The stored pixel format, checked against the PNG header: rgb is colour type 2, rgba is 6, and
// both palette kinds are 3, told apart by a bit depth of 8 or 4.
enum class PngColour
{
    rgb,
    rgba,
    palette8,
    palette4
};

// One row of the inventory. It only points at the embedded bytes and owns nothing.
struct EmbeddedImage
{
    // The key for resourceNamed, which returns the first match, so names must stay unique.
    const char* name;
    const char* data;
    int size;
    int width;
    // Height of the whole strip, not of one frame: the large knob's 12780 is 60 frames of 213.
    int height;
    int pictures; // frames of a film strip, 2 for a two-state image
    PngColour colour;
};

// The artwork inventory: the sizes and stacking that the editor's drawing code relies on.
const EmbeddedImage embeddedImages[] = {
    { "panel", BinaryData::temp_binary_data_19, BinaryData::temp_binary_data_19Size, 1674, 735, 1, PngColour::rgb },
    { "large knob", BinaryData::temp_binary_data_10, BinaryData::temp_binary_data_10Size, 208, 12780, 60,
      PngColour::rgba },
    { "trim ring", BinaryData::temp_binary_data_25, BinaryData::temp_binary_data_25Size, 64, 8320, 130,
      PngColour::rgba },
    { "low-pass ring", BinaryData::temp_binary_data_27, BinaryData::temp_binary_data_27Size, 64, 3840, 60,
      PngColour::rgba },
    { "ring", BinaryData::temp_binary_data_28, BinaryData::temp_binary_data_28Size, 64, 3840, 60, PngColour::rgba },
    { "meter", BinaryData::temp_binary_data_23, BinaryData::temp_binary_data_23Size, 288, 17040, 60, PngColour::rgba },
    { "toggle switch", BinaryData::temp_binary_data_20, BinaryData::temp_binary_data_20Size, 91, 296, 2,
      PngColour::rgba },
    { "A-gain key", BinaryData::temp_binary_data_30, BinaryData::temp_binary_data_30Size, 96, 198, 2, PngColour::rgba },
    { "ultra key", BinaryData::temp_binary_data_38, BinaryData::temp_binary_data_38Size, 58, 110, 2, PngColour::rgba },
    { "power lamp", BinaryData::temp_binary_data_16, BinaryData::temp_binary_data_16Size, 91, 170, 2, PngColour::rgba },
    { "save icon", BinaryData::temp_binary_data_60, BinaryData::temp_binary_data_60Size, 60, 120, 2,
      PngColour::palette8 },
    { "delete icon", BinaryData::temp_binary_data_52, BinaryData::temp_binary_data_52Size, 60, 120, 2,
      PngColour::palette8 },
    { "previous icon", BinaryData::temp_binary_data_54, BinaryData::temp_binary_data_54Size, 60, 120, 2,
      PngColour::palette4 },
    { "next icon", BinaryData::temp_binary_data_59, BinaryData::temp_binary_data_59Size, 60, 120, 2,
      PngColour::palette4 },
};

// Returns a reference into the static table, so it stays valid for the whole run. A misspelt name
// throws, which fails the calling test instead of checking the wrong image.
const EmbeddedImage& resourceNamed (const std::string& name)
{
    for (const auto& resource : embeddedImages)
        if (name == resource.name)
            return resource;
    throw std::invalid_argument ("no embedded image named " + name);
}

juce::Image decode (const EmbeddedImage& resource)
{
    // The cache hands the same pixel data to each caller, so the result must be treated as
    // read-only. Data that cannot be decoded gives an invalid image.
    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

// Cuts one picture out of a vertical strip, counting from 0 at the top. Frame 2 of the large knob
// starts at row 2 * 213 = 426. The result refers to the strip's pixels and does not copy them.
juce::Image picture (const juce::Image& strip, int index, int count)
{
    const auto h = strip.getHeight() / count;
    return strip.getClippedImage ({ 0, index * h, strip.getWidth(), h });
}

// Sum over all pixels of a per-pixel figure, to compare two pictures without restating them.
template <typename Figure>
double total (const juce::Image& image, Figure figure)
{
    // The sum grows with the area, so totals are comparable only between pictures of equal size.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            sum += figure (pixels.getPixelColour (x, y));
    return sum;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // The loops below take their limits from the first image alone, so unequal sizes must be ruled
    // out first. A clipped image's bounds start at 0, 0, so frames from different places in a
    // strip can match.
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pa.height; ++y)
        for (int x = 0; x < pa.width; ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
                return false;
    return true;
}

std::uint32_t readBigEndian (const unsigned char* p)
{
    // Each of the upper bytes is widened to unsigned before its shift, as a top byte of 0x80 or
    // more would not fit a signed int. The bytes 00 00 00 0D give 13.
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
}

// Whether the PNG stream has a chunk of this type before its image data ends.
bool hasChunk (const EmbeddedImage& resource, const char* type)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (resource.data);
    // Starts behind the 8-byte signature. The condition keeps the length and type fields inside
    // the data before they are read.
    for (int offset = 8; offset + 8 <= resource.size;)
    {
        const auto length = readBigEndian (bytes + offset);
        if (std::memcmp (bytes + offset + 4, type, 4) == 0)
            return true;
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, and the
        // length counts the data alone. IHDR with its 13 data bytes takes 25, so the second chunk
        // starts at 33.
        offset += 12 + int (length);
    }
    return false;
}
} // namespace

TEST (ResourcesTest, EveryImageDecodesToItsListedSizeAndStacking)
{
    for (const auto& resource : embeddedImages)
    {
        SCOPED_TRACE (resource.name);
        const auto image = decode (resource);
        // Ends the test at the first image that fails to decode, as size checks on an invalid
        // image would say nothing useful.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), resource.width);
        EXPECT_EQ (image.getHeight(), resource.height);
        EXPECT_EQ (image.getHeight() % resource.pictures, 0) << "frames of unequal height";
        if (resource.pictures == 2)
            EXPECT_EQ (image.getHeight() % 2, 0);
    }
}

TEST (ResourcesTest, FrameSizesMatchWhatTheControlsCut)
{
    // The large knob's look cuts frames of the knob's own bounds; the meter is shown 1:1.
    EXPECT_EQ (decode (resourceNamed ("large knob")).getHeight() / 60, 213);
    // 17040 rows in 60 frames make 284 rows each.
    EXPECT_EQ (decode (resourceNamed ("meter")).getHeight() / 60, 284);
    // 8320 / 130 and 3840 / 60 both give 64, the strips' width, so the ring frames are square.
    for (const auto* ring : { "trim ring", "low-pass ring", "ring" })
        EXPECT_EQ (decode (resourceNamed (ring)).getHeight() / resourceNamed (ring).pictures, 64) << ring;
}

TEST (ResourcesTest, PngColourTypesAreTheListedOnes)
{
    for (const auto& resource : embeddedImages)
    {
        SCOPED_TRACE (resource.name);
        const auto* bytes = reinterpret_cast<const unsigned char*> (resource.data);
        // The signature and the complete IHDR chunk take 33 bytes, so the fixed offsets read below
        // are inside the data.
        ASSERT_GT (resource.size, 33);
        ASSERT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
        ASSERT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
        // The IHDR data starts at byte 16 with four bytes each of width and height, which puts the
        // bit depth at 24 and the colour type at 25.
        const int bitDepth = bytes[24];
        const int colourType = bytes[25];

        switch (resource.colour)
        {
            case PngColour::rgb:
                EXPECT_EQ (colourType, 2);
                EXPECT_EQ (bitDepth, 8);
                EXPECT_FALSE (decode (resource).hasAlphaChannel());
                break;
            case PngColour::rgba:
                EXPECT_EQ (colourType, 6);
                EXPECT_EQ (bitDepth, 8);
                break;
            case PngColour::palette8:
            case PngColour::palette4:
                EXPECT_EQ (colourType, 3);
                EXPECT_EQ (bitDepth, resource.colour == PngColour::palette8 ? 8 : 4);
                // A palette PNG carries its transparency in a tRNS chunk, so this looks for the
                // stored chunk and the next check for its effect after decoding.
                EXPECT_TRUE (hasChunk (resource, "tRNS")) << "indexed icons need transparency";
                EXPECT_TRUE (decode (resource).hasAlphaChannel());
                break;
        }
    }
}

TEST (ResourcesTest, LoadingTheSameResourceTwiceSharesOneDecodedImage)
{
    const auto& toggle = resourceNamed ("toggle switch");
    // Comparing juce::Image objects asks whether they share the same pixel data, not whether their
    // pixels look alike. Two separate decodes of the same bytes would fail here, though samePixels
    // would accept them.
    EXPECT_EQ (decode (toggle), decode (toggle));
}

TEST (ResourcesTest, TwoStateImagesHaveTheirStatesInTheListedHalves)
{
    // Red above the mean of green and blue, weighted by opacity. Opaque pure red gives 1, any grey
    // or white gives 0, and transparent pixels add nothing.
    auto redness = [] (juce::Colour c)
    { return c.getFloatAlpha() * (c.getFloatRed() - 0.5 * (c.getFloatGreen() + c.getFloatBlue())); };
    auto cyanness = [] (juce::Colour c)
    { return c.getFloatAlpha() * (0.5 * (c.getFloatGreen() + c.getFloatBlue()) - c.getFloatRed()); };
    // Opaque magenta gives 0.5 * (1 + 1) - 0 = 1, and greys again give 0.
    auto magentaness = [] (juce::Colour c)
    { return c.getFloatAlpha() * (0.5 * (c.getFloatRed() + c.getFloatBlue()) - c.getFloatGreen()); };
    // Brightness serves where the two states differ in lightness, as the white icons do: the
    // colour figures above are 0 for any neutral pixel.
    auto light = [] (juce::Colour c) { return c.getFloatAlpha() * c.getBrightness(); };

    struct Case
    {
        const char* resource;
        std::function<double (juce::Colour)> figure;
        const char* what;
    };
    const Case cases[] = {
        { "power lamp", redness, "lamp: upper unlit, lower lit red" },
        { "A-gain key", cyanness, "A-gain key: upper grey, lower lit cyan" },
        { "ultra key", magentaness, "ultra key: upper dark, lower lit magenta" },
        { "ultra key", light, "ultra key: upper dark, lower lit magenta" },
        { "save icon", light, "save icon: upper dim, lower white" },
        { "delete icon", light, "delete icon: upper dim, lower white" },
        { "previous icon", light, "previous icon: upper dim, lower white" },
        { "next icon", light, "next icon: upper dim, lower white" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = decode (resourceNamed (c.resource));
        // Both halves have the same size, so their sums compare directly. The strict comparison
        // also fails an image whose two halves are identical.
        EXPECT_LT (total (picture (image, 0, 2), c.figure), total (picture (image, 1, 2), c.figure));
    }
}

TEST (ResourcesTest, ToggleLeverIsDownInTheUpperHalfAndUpInTheLowerHalf)
{
    const auto image = decode (resourceNamed ("toggle switch"));
    // Sums the opacity in the top or bottom half of one state, to tell which way the lever points.
    // The strip is 296 rows high, so a state has 148 and each part 74.
    auto inkIn = [] (const juce::Image& state, bool topPart)
    {
        const auto h = state.getHeight() / 2;
        return total (state.getClippedImage ({ 0, topPart ? 0 : h, state.getWidth(), h }),
                      [] (juce::Colour c) { return c.getFloatAlpha(); });
    };
    const auto leverDown = picture (image, 0, 2);
    const auto leverUp = picture (image, 1, 2);
    EXPECT_GT (inkIn (leverDown, false), inkIn (leverDown, true));
    EXPECT_GT (inkIn (leverUp, true), inkIn (leverUp, false));
}

TEST (ResourcesTest, StripsRepeatOnlyTheirUnusedLastFrame)
{
    struct Case
    {
        const char* resource;
        int repeatedFrame; // -1 when every frame is a picture of its own
    };
    // Frame 59 of the large knob and frame 129 of the trim ring are never shown and repeat the end
    // position; every other frame differs from the one before, so the strips step smoothly.
    for (const auto& c : { Case { "large knob", 59 }, Case { "trim ring", 129 }, Case { "low-pass ring", -1 },
                           Case { "ring", -1 }, Case { "meter", -1 } })
    {
        const auto& resource = resourceNamed (c.resource);
        SCOPED_TRACE (resource.name);
        const auto image = decode (resource);
        // Starts at 1 because each frame is compared with the one before it.
        for (int f = 1; f < resource.pictures; ++f)
        {
            const bool same =
                samePixels (picture (image, f, resource.pictures), picture (image, f - 1, resource.pictures));
            // Checks both directions at once: the listed frame must repeat its predecessor and the
            // others must not. With -1 no index matches, so each pair of neighbours has to differ.
            EXPECT_EQ (same, f == c.repeatedFrame) << "frame " << f;
        }
    }
}

TEST (ResourcesTest, RingStripsLightTheListedArcs)
{
    // Pixels of the amber light; the unlit track and the cap are neutral grey and black.
    auto lit = [] (juce::Colour c)
    { return c.getFloatAlpha() > 0.5f && c.getFloatRed() - c.getFloatBlue() > 0.25f ? 1.0 : 0.0; };
    const auto trim = decode (resourceNamed ("trim ring"));
    const auto lowPass = decode (resourceNamed ("low-pass ring"));
    const auto ring = decode (resourceNamed ("ring"));
    // The lit figure is 1 or 0 per pixel, so this is a count of amber pixels in one frame.
    auto litIn = [&] (const juce::Image& strip, int frame, int frames)
    { return total (picture (strip, frame, frames), lit); };

    // The trim ring is dark at its centre and lit by the same amount at both ends.
    EXPECT_LT (litIn (trim, 0, 130), 0.02 * litIn (trim, 64, 130));
    // Compares with frame 128, the last position in use, since 129 only repeats it. The two counts
    // may differ by 5 per cent of frame 64's.
    EXPECT_NEAR (litIn (trim, 64, 130), litIn (trim, 128, 130), 0.05 * litIn (trim, 64, 130));
    // Frames 1..64 light the left (low) side, 65..128 the right (high) side.
    auto halfLit = [&] (int frame, bool leftHalf) {
        // Cuts the strip directly: a frame is 64 by 64, so each half is 32 wide, and frame 40
        // starts at row 2560.
        return total (trim.getClippedImage ({ leftHalf ? 0 : 32, frame * 64, 32, 64 }), lit);
    };
    EXPECT_GT (halfLit (40, true), 10.0 * halfLit (40, false));
    EXPECT_GT (halfLit (100, false), 10.0 * halfLit (100, true));

    // The low-pass ring empties and the plain ring fills as the frame index rises.
    EXPECT_GT (litIn (lowPass, 0, 60), litIn (lowPass, 30, 60));
    EXPECT_GT (litIn (lowPass, 30, 60), litIn (lowPass, 58, 60));
    // The first frame may hold a few amber pixels, but fewer than 2 per cent of the count in frame
    // 58.
    EXPECT_LT (litIn (ring, 0, 60), 0.02 * litIn (ring, 58, 60));
    EXPECT_LT (litIn (ring, 30, 60), litIn (ring, 58, 60));
}

TEST (ResourcesTest, TypefaceIsATrueTypeFaceThatLoadsWithItsName)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (BinaryData::temp_binary_data_103);
    // The file header takes 12 bytes, and the table records follow it.
    ASSERT_GT (BinaryData::temp_binary_data_103Size, 12);
    EXPECT_EQ (readBigEndian (bytes), 0x00010000u) << "sfnt version 1.0 (TrueType outlines)";

    // The number of tables is a big-endian 16-bit value at bytes 4 and 5.
    const auto numTables = (bytes[4] << 8) | bytes[5];
    bool hasGlyf = false, hasCff = false;
    for (int i = 0; i < numTables; ++i)
    {
        // Each table record is 16 bytes long and begins with its four-letter tag, so the third
        // record, i = 2, starts at byte 12 + 32 = 44.
        const auto* tag = bytes + 12 + 16 * i;
        hasGlyf = hasGlyf || std::memcmp (tag, "glyf", 4) == 0;
        // The trailing space belongs to the tag, which always has four characters. This table
        // would hold CFF outlines in place of the TrueType ones in glyf.
        hasCff = hasCff || std::memcmp (tag, "CFF ", 4) == 0;
    }
    EXPECT_TRUE (hasGlyf);
    EXPECT_FALSE (hasCff);

    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::temp_binary_data_103,
                                                                   (size_t) BinaryData::temp_binary_data_103Size);
    // Must stop the test on failure, because the typeface is dereferenced below.
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), juce::String ("League Mono"));
    EXPECT_EQ (typeface->getStyle(), juce::String ("Extended SemiBold"));

    // The preset names are drawn with it: the glyphs must have outlines and a wide advance.
    juce::Font font (typeface);
    // The height has to be set before measuring, since the width scales with it.
    font.setHeight (25.0f);
    // Seven letters at no less than 0.9 of the height each: the text must be wider than 157.5.
    EXPECT_GT (font.getStringWidthFloat ("Default"), 7 * 0.9f * 25.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "A", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    // A glyph without an outline would add nothing to the path and leave it empty.
    EXPECT_FALSE (outline.isEmpty());
}
