#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

#include "settings/ZelvoSettings.h"
#include "app/convert/ConvertCommandLine.h"

namespace
{
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt (int)
{
    interrupted = 1;
    std::signal (SIGINT, SIG_DFL);   // a second Ctrl-C ends at once
}

// The engine's diagnostic lines are for the window's debugging; here the
// per-file lines say what happened.
class SilentLogger : public Logger
{
    void logMessage (const String&) override {}
};
} // namespace

int main (int argc, char* argv[])
{
    // Change messages need a message manager; no display is opened.
    const ScopedJuceInitialiser_GUI juceInit;
    SilentLogger logger;
    Logger::setCurrentLogger (&logger);
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (String::fromUTF8 (argv[i]));

    ConvertCommandLine commandLine (std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
    auto result = commandLine.run (args, ZelvoSettings::defaultFile(), [] { return interrupted != 0; });
    Logger::setCurrentLogger (nullptr);
    return result;
}
