#include <juce_core/juce_core.h>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "settings/ZelvoSettings.h"
#include "app/convert/ConvertCommandLine.h"
#include "engine/run/ZelvoMemory.h"
#include "engine/files/ZelvoOutputFile.h"

namespace
{
// SIGINT and SIGTERM are taken by one thread of their own with sigwait, not by a
// handler: the first asks the workers to stop, the second ends the program at
// once, and removing the temporary files then takes a lock and calls free code,
// which a handler interrupting a worker could not do safely. A worker stuck in
// a system call holds nothing that the second signal waits for.
void takeQuitSignals (ConvertCommandLine& commandLine)
{
    sigset_t quitSignals;
    sigemptyset (&quitSignals);
    sigaddset (&quitSignals, SIGINT);
    sigaddset (&quitSignals, SIGTERM);
    // Before any other thread starts, so that every thread inherits the mask.
    pthread_sigmask (SIG_BLOCK, &quitSignals, nullptr);

    std::thread ([quitSignals, &commandLine]
    {
        int signal = 0;
        sigwait (&quitSignals, &signal);
        commandLine.requestStop();
        sigwait (&quitSignals, &signal);

        ZelvoOutputFile::removeAllAndHold();
        // Ending by the signal itself tells a calling shell or script what happened (status 128 + signal).
        std::signal (signal, SIG_DFL);
        sigset_t only;
        sigemptyset (&only);
        sigaddset (&only, signal);
        pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
        raise (signal);
        _exit (128 + signal);
    }).detach();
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
    ZelvoMemory::keepFreedMemory();
    ConvertCommandLine commandLine (std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
    takeQuitSignals (commandLine);
    SilentLogger logger;
    Logger::setCurrentLogger (&logger);

    StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (String::fromUTF8 (argv[i]));

    auto result = commandLine.run (args, ZelvoSettings::defaultFile());
    Logger::setCurrentLogger (nullptr);
    return result;
}
