#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// The window program's arguments: files to convert as a drop would, or a question
// answered on the terminal without a display.
class ZelvoCommandLine
{
public:
    enum class Action { openWindow, printVersion, printHelp, badUsage };

    struct Parsed
    {
        Action action = Action::openWindow;
        StringArray files;   // absolute, in argument order
        String problem;      // for badUsage
    };

    // Relative file names are taken against workingDirectory.
    static Parsed parse (const StringArray& args, const File& workingDirectory);
    static String usage();
    static String versionText();
};
