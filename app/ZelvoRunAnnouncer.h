#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <thread>

#include "engine/run/ZelvoRunSummary.h"

using namespace juce;

// Tells the desktop's notification service that a long run has ended, for a user who
// has turned to other windows meanwhile: "Zelvo: 12 converted, 1 not converted" and
// the folder of the outputs. The service is reached over D-Bus, whose calls may wait
// for seconds (a bus that starts the service, or one that does not answer), so each
// notice is sent from a thread of its own, and without a service it is dropped.
class ZelvoRunAnnouncer
{
public:
    // A shorter run ended under the user's eyes.
    static constexpr double minimumRunSeconds = 5.0;
    // How long destruction waits for a notice still being sent; after that it is
    // left to finish, or not, on its own.
    static constexpr int exitWaitMs = 500;

    ZelvoRunAnnouncer() = default;
    ~ZelvoRunAnnouncer();

    // On the message thread, as ZelvoMainComponent::onRunEnded.
    void runEnded (const ZelvoRunSummary& summary, double seconds);

    static String summaryText (const ZelvoRunSummary& summary);

private:
    // Lets the last sender go: joined once done, else left to end by itself.
    void releaseSender (int waitMs);

    std::thread sender;
    std::shared_ptr<WaitableEvent> senderDone;

    JUCE_DECLARE_NON_COPYABLE (ZelvoRunAnnouncer)
};
