#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own step of its message loop (its dispatch loop calls nothing
// else). The programs are built without modal loops, so tests drive the loop with
// this instead of turning them on.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Runs the message loop until done() holds or the time is up, so that change
// notifications and asynchronous calls arrive as they would in the program.
inline bool pumpMessagesUntil (std::function<bool()> done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return done();
}

// Delivers every message already posted, and those they post in turn.
inline void pumpPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}
