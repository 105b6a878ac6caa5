// The framework's X11 declarations, which its header shows only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/QueuedXEventsWake.h"

namespace
{
// Well under the time a drag source waits for an answer, and a cheap look: it reads
// nothing from the socket.
const int lookIntervalMs = 40;
} // namespace

QueuedXEventsWake::QueuedXEventsWake()
{
    startTimer (lookIntervalMs);
}

QueuedXEventsWake::~QueuedXEventsWake()
{
    stopTimer();
}

// An event sent to one of our windows comes back through the socket, and the
// framework's reading then empties the whole queue, in order, the waiting events
// first. A window takes a message of a kind it doesn't know and does nothing.
void QueuedXEventsWake::timerCallback()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer (0) : nullptr;

    if (display == nullptr || peer == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return;

    if (wakeAtom == 0)
        wakeAtom = x->xInternAtom (display, "ZELVO_WAKE", False);

    XClientMessageEvent wake {};
    wake.type = ClientMessage;
    wake.window = (::Window) peer->getNativeHandle();
    wake.format = 32;
    wake.message_type = wakeAtom;
    x->xSendEvent (display, wake.window, False, NoEventMask, reinterpret_cast<XEvent*> (&wake));
    x->xFlush (display);
}
