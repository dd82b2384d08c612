#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>

// Where every control sits on the 1674 x 735 panel, in design coordinates (pixels at scale 1).
// The editor places its components from this table and the artwork generator leaves the
// matching places free on the panel, so the two can never disagree.
namespace PanelLayout
{
inline constexpr int designWidth = 1674; // px
inline constexpr int designHeight = 735; // px

struct Placement
{
    const char* member;
    const char* componentName; // empty for unnamed components
    int x, y, width, height;
};

// In the order the editor adds the components: later rows lie on top.
inline constexpr std::array<Placement, 18> components { {
    { "driveSlider", "driveKnob", 309, 315, 208, 213 },
    { "outputSlider", "outputKnob", 1157, 315, 208, 213 },
    { "inTrimSlider", "intrimKnob", 1247, 27, 50, 50 },
    { "outTrimSlider", "outtrimKnob", 1318, 27, 50, 50 },
    { "dryMixSlider", "drymixKnob", 1389, 27, 50, 50 },
    { "lowPassSlider", "lpKnob", 206, 32, 45, 45 },
    { "highPassSlider", "hpKnob", 141, 32, 45, 45 },
    { "presetBox", "", 585, 10, 400, 81 },
    { "saveButton", "Save Button", 1125, 31, 46, 93 },
    { "deleteButton", "Delete Button", 1170, 31, 46, 93 },
    { "previousButton", "Previous Preset Button", 1023, 30, 46, 93 },
    { "nextButton", "Next Preset Button", 1060, 30, 46, 93 },
    { "meter", "", 702, 254, 288, 284 },
    { "biasSwitch", "BiasButton", 568, 351, 91, 148 },
    { "againSwitch", "AgainButton", 519, 517, 58, 58 },
    { "ultraSwitch", "ultraButton", 1175, 251, 58, 55 },
    { "powerSwitch", "powerButton", 1031, 399, 91, 148 },
    { "powerLamp", "powerButton1", 1027, 309, 91, 85 },
} };

constexpr bool sameName (const char* a, const char* b) noexcept
{
    while (*a != '\0' && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The row of member, or components.size() when no row has that name.
constexpr std::size_t indexOf (const char* member) noexcept
{
    for (std::size_t i = 0; i < components.size(); ++i)
        if (sameName (components[i].member, member))
            return i;
    return components.size();
}

constexpr bool isPlaced (const char* member) noexcept
{
    return indexOf (member) < components.size();
}

// The names are a fixed set written in the code, so an unknown one is a programming error: in a
// constant expression it does not compile, and at run time it throws rather than lay the control
// out in another one's place.
constexpr const Placement& placementOf (const char* member)
{
    const auto index = indexOf (member);
    if (index == components.size())
        throw std::invalid_argument ("PanelLayout: no placement for this member name");
    return components[index];
}

// Each row's name is its own, so no row hides behind an earlier one.
static_assert (
    []
    {
        for (std::size_t i = 0; i < components.size(); ++i)
            if (indexOf (components[i].member) != i)
                return false;
        return true;
    }(),
    "two rows of the layout share a name");
} // namespace PanelLayout
