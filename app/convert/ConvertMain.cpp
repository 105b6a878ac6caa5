#include <juce_core/juce_core.h>

#include <iostream>
#include <unistd.h>

#include "settings/ZelvoSettings.h"
#include "app/convert/ConvertCommandLine.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoMemory.h"
#include "app/convert/ConvertStopSignals.h"

namespace
{
// The engine's diagnostic lines are for the window's debugging; here the
// per-file lines say what happened.
class SilentLogger : public Logger
{
    void logMessage (const String&) override {}
};
} // namespace

int main (int argc, char* argv[])
{
    // Before any thread starts, so that every thread has the signals blocked.
    ConvertStopSignals stopSignals;
    ZelvoMemory::keepFreedMemory();
    ConvertCommandLine commandLine (std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
    stopSignals.start ([&commandLine] (int signal) { commandLine.requestStop (signal); });
    SilentLogger logger;
    Logger::setCurrentLogger (&logger);

    StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (ZelvoPaths::fromNative (argv[i]));

    auto result = commandLine.run (args, ZelvoSettings::defaultFile());
    Logger::setCurrentLogger (nullptr);
    return result;
}
