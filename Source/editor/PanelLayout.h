#pragma once

#include <array>

// Where every control sits on the 1674 x 735 panel, in design coordinates (pixels at scale 1).
// The editor places its components from this table and the artwork generator leaves the
// matching places free on the panel, so the two can never disagree.
namespace PanelLayout
{
inline constexpr int designWidth = 1674;  // px
inline constexpr int designHeight = 735;  // px

struct Placement
{
    const char* member;
    const char* componentName; // empty for unnamed components
    int x, y, width, height;
};

// In the order the editor adds the components: later rows lie on top.
inline constexpr std::array<Placement, 18> components { {
    { "driveSlider",    "driveKnob",              309,  315, 208, 213 },
    { "outputSlider",   "outputKnob",             1157, 315, 208, 213 },
    { "inTrimSlider",   "intrimKnob",             1247, 27,  50,  50 },
    { "outTrimSlider",  "outtrimKnob",            1318, 27,  50,  50 },
    { "dryMixSlider",   "drymixKnob",             1389, 27,  50,  50 },
    { "lowPassSlider",  "lpKnob",                 206,  32,  45,  45 },
    { "highPassSlider", "hpKnob",                 141,  32,  45,  45 },
    { "presetBox",      "",                       585,  10,  400, 81 },
    { "saveButton",     "Save Button",            1125, 31,  46,  93 },
    { "deleteButton",   "Delete Button",          1170, 31,  46,  93 },
    { "previousButton", "Previous Preset Button", 1023, 30,  46,  93 },
    { "nextButton",     "Next Preset Button",     1060, 30,  46,  93 },
    { "meter",          "",                       702,  254, 288, 284 },
    { "biasSwitch",     "BiasButton",             568,  351, 91,  148 },
    { "againSwitch",    "AgainButton",            519,  517, 58,  58 },
    { "ultraSwitch",    "ultraButton",            1175, 251, 58,  55 },
    { "powerSwitch",    "powerButton",            1031, 399, 91,  148 },
    { "powerLamp",      "powerButton1",           1027, 309, 91,  85 },
} };

constexpr const Placement& placementOf (const char* member)
{
    for (const auto& p : components)
    {
        const char* a = p.member;
        const char* b = member;
        while (*a != '\0' && *a == *b)
        {
            ++a;
            ++b;
        }
        if (*a == *b)
            return p;
    }
    return components[0];
}
} // namespace PanelLayout
