#include "ProgressBar.h"
#include "RenderCommandLine.h"
#include "RenderJob.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

namespace
{
constexpr int exitRenderFailed = 1;
constexpr int exitBadCommandLine = 2;
constexpr int exitInterrupted = 130; // the shell's code for a run ended by Ctrl-C

std::atomic<bool> stopRequested { false };

extern "C" void requestStop (int)
{
    stopRequested.store (true);
}

int render (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = RenderCommandLine::parse (arguments, juce::File::getCurrentWorkingDirectory());
    if (! parsed.succeeded())
    {
        std::cerr << "velmora-render: " << parsed.error << " (velmora-render --help lists the options)\n";
        return exitBadCommandLine;
    }

    if (parsed.options.mode == RenderOptions::Mode::help)
    {
        std::cout << RenderCommandLine::usage();
        return 0;
    }

    // The processor's parameter state runs a message-thread timer; the renderer never spins the
    // loop, but the message manager must exist.
    juce::ScopedJuceInitialiser_GUI juceLibrary;

    // Ctrl-C ends the render cleanly, so the temporary file beside the destination is removed.
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);

    ProgressBar bar (stderr, ProgressBar::streamIsTerminal (stderr));
    RenderJob job (
        parsed.options, [&bar] (double fraction) { bar.update (fraction); }, [] { return stopRequested.load(); });

    RenderSummary summary;
    const auto result = job.run (summary);
    bar.finish();

    if (result.failed())
    {
        std::cerr << "velmora-render: " << result.getErrorMessage() << "\n";
        return stopRequested.load() ? exitInterrupted : exitRenderFailed;
    }

    std::cout << summary.toText() << std::flush;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Whatever goes wrong ends in one line on stderr, never in an abort's report.
    try
    {
        return render (argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << "velmora-render: " << e.what() << "\n";
        return exitRenderFailed;
    }
}
