#pragma once

#include "RenderOptions.h"
#include "RenderSummary.h"

#include <juce_core/juce_core.h>

#include <functional>

// One render: opens the source, runs it through the processor the way a host does (or through
// one model alone, or not at all for the dry demo) and writes the destination, which appears
// only when everything succeeded.
class RenderJob final
{
public:
    using ProgressCallback = std::function<void (double fraction)>; // 0 to 1
    using StopCheck = std::function<bool()>;                        // true: give up and clean up

    explicit RenderJob (RenderOptions options, ProgressCallback progress = {}, StopCheck shouldStop = {});

    // Fills summary on success; on failure the message says what went wrong.
    juce::Result run (RenderSummary& summary);

private:
    RenderOptions options;
    ProgressCallback progress;
    StopCheck shouldStop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderJob)
};
