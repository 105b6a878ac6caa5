#pragma once

#include <juce_events/juce_events.h>

using namespace juce;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl+C in a terminal) into the
// application's system quit request, so the settings are written on those ways out
// too. The handler only sets a flag; the timer acts on it on the message thread.
class SystemQuitSignals : private Timer
{
public:
    SystemQuitSignals();
    ~SystemQuitSignals() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (SystemQuitSignals)
};
