#pragma once

#include <juce_graphics/juce_graphics.h>

#include <BinaryData.h>

// The typeface the panel's labels are drawn in, embedded in the plug-in. Each call parses the
// embedded file afresh: components that draw often keep the typeface they were given.
namespace PanelTypeface
{
inline juce::Typeface::Ptr create()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::temp_binary_data_103,
                                                    (size_t) BinaryData::temp_binary_data_103Size);
}
} // namespace PanelTypeface
