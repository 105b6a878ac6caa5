/*
 * Signal handlers set one file-wide flag, and a 100 ms timer turns it into a quit request, since a
 * handler may not call into the framework.
 */
#include "app/SystemQuitSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>

namespace
{
volatile std::sig_atomic_t quitSignalled = 0;
const int handledSignals[] = { SIGTERM, SIGINT, SIGHUP };
const int pollIntervalMs = 100;

extern "C" void onQuitSignal (int) { quitSignalled = 1; }
} // namespace

SystemQuitSignals::SystemQuitSignals()
{
    for (auto s : handledSignals)
        std::signal (s, onQuitSignal);
    startTimer (pollIntervalMs);
}

SystemQuitSignals::~SystemQuitSignals()
{
    stopTimer();
    for (auto s : handledSignals)
        std::signal (s, SIG_DFL);
}

void SystemQuitSignals::timerCallback()
{
    if (quitSignalled == 0)
        return;

    // Cleared before the request, so a signal that arrives during it is seen at the next tick.
    quitSignalled = 0;
    if (auto* app = JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
