/*
 * Command-line front end that checks its arguments, then passes two paths, a rate and a recovery
 * mode to renderReferenceFile. Options and paths may come in any order, and a repeated option
 * takes its last value. The exit status is 0 for success or help, 1 for a failed render and 2 for
 * a bad command line.
 */
#include "ReferenceFileRender.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
// Every failure is one line on stderr; the usage goes to stdout on request only.
constexpr const char* seeHelp = " (velmora-reference --help shows the usage)";

void printUsage (std::ostream& out)
{
    out << "usage: velmora-reference --rate R --recovery single|double IN OUT\n"
           "  Renders IN (WAV: 8/16/24/32-bit integer or 32/64-bit float, any channel count)\n"
           "  through the reference unit into OUT (32-bit float WAV, same rate, channels and length).\n"
           "  R must equal the rate of IN (in Hz, 8000 to 384000).\n";
}
} // namespace

int main (int argc, char** argv)
{
    using namespace velmora::reference;

    double rate = 0.0;
    // These flags tell a missing option from one given, since rate and recovery already hold
    // starting values.
    bool haveRate = false;
    bool haveRecovery = false;
    Recovery recovery = Recovery::single;
    std::string paths[2];
    int numPaths = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--help" || arg == "-h")
        {
            printUsage (std::cout);
            return 0;
        }

        // Without a following value the option falls through to the "unknown or incomplete" branch
        // below.
        if (arg == "--rate" && i + 1 < argc)
        {
            const std::string value = argv[++i];
            char* end = nullptr;
            rate = std::strtod (value.c_str(), &end);

            // The whole text must be a number: "48k" stops at the k and is refused. The negated
            // comparison also refuses NaN.
            if (end == value.c_str() || *end != '\0' || ! (rate > 0.0))
            {
                std::cerr << "velmora-reference: invalid rate '" << value << "'\n";
                return 2;
            }

            haveRate = true;
        }
        else if (arg == "--recovery" && i + 1 < argc)
        {
            const std::string value = argv[++i];

            if (value == "single")
                recovery = Recovery::single;
            else if (value == "double")
                recovery = Recovery::doubled;
            else
            {
                std::cerr << "velmora-reference: --recovery must be single or double, not '" << value << "'\n";
                return 2;
            }

            haveRecovery = true;
        }
        else if (! arg.empty() && arg[0] == '-' && arg != "-")
        {
            std::cerr << "velmora-reference: unknown or incomplete option '" << arg << "'" << seeHelp << "\n";
            return 2;
        }
        else if (numPaths < 2)
        {
            // A lone "-" or an empty argument also lands here and counts as a path. The first path
            // is the input, the second the output.
            paths[numPaths++] = arg;
        }
        else
        {
            std::cerr << "velmora-reference: too many arguments" << seeHelp << "\n";
            return 2;
        }
    }

    if (! haveRate || ! haveRecovery || numPaths != 2)
    {
        std::cerr << "velmora-reference: needs --rate, --recovery, an input and an output" << seeHelp << "\n";
        return 2;
    }

    std::string error;

    try
    {
        // A false return carries its reason in error; exceptions are turned into the same one-line
        // message and status below.
        if (! renderReferenceFile (paths[0], paths[1], rate, recovery, error))
        {
            std::cerr << "velmora-reference: " << error << "\n";
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "velmora-reference: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
