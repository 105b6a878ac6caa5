#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Runs the message loop until done() holds or the time is up, so that change
// notifications and asynchronous calls arrive as they would in the program.
inline void pumpMessagesUntil (std::function<bool()> done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
