#pragma once

#include <juce_events/juce_events.h>

// The framework reads X events when the display's socket turns readable. Any call
// on the message thread that waits on the X server for a reply (the tooltip asks
// where the pointer is eight times a second) also reads the events that come
// meanwhile, into Xlib's queue, where the socket no longer shows them. They then
// wait for the next traffic, and a drag source that sends one position and waits
// for our answer waits for good: the drop is lost. This looks into the queue now
// and then and has the framework read what waits there.
class QueuedXEventsWake : private juce::Timer
{
public:
    QueuedXEventsWake();
    ~QueuedXEventsWake() override;

private:
    void timerCallback() override;

    unsigned long wakeAtom = 0;   // an X atom, interned at the first wake

    JUCE_DECLARE_NON_COPYABLE (QueuedXEventsWake)
};
