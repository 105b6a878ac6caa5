#include "engine/files/ZelvoLiveTempFiles.h"

#include <chrono>
#include <thread>

#include <unistd.h>

namespace
{
enum State : int { freeSlot, creatingFile, liveFile, changingFile, takenByEnder };

// A step of a file being created or renamed is a single system call; one stuck
// longer than this is not waited for.
const auto settleWait = std::chrono::milliseconds (200);

std::atomic<bool> ending { false };

[[noreturn]] void waitForTheEnd()
{
    for (;;)
        std::this_thread::sleep_for (std::chrono::hours (1));
}
} // namespace

struct ZelvoLiveTempFiles::Slot
{
    std::atomic<int> state { creatingFile };
    std::string path;   // written only by the slot's owner while it is not live
    Slot* next = nullptr;
};

namespace
{
// Slots are never freed, only reused: the ender may walk them at any moment.
std::atomic<ZelvoLiveTempFiles::Slot*> slots { nullptr };

bool exchange (ZelvoLiveTempFiles::Slot& slot, int from, int to)
{
    return slot.state.compare_exchange_strong (from, to);
}
} // namespace

ZelvoLiveTempFiles::Slot* ZelvoLiveTempFiles::creating (const std::string& path)
{
    if (ending)
        waitForTheEnd();

    Slot* slot = nullptr;

    for (auto* s = slots.load(); s != nullptr && slot == nullptr; s = s->next)
    {
        int expected = freeSlot;

        // Claimed as "changing", which the ender waits out, while its path is written.
        if (s->state.compare_exchange_strong (expected, changingFile))
            slot = s;
    }

    if (slot == nullptr)
    {
        slot = new Slot();
        slot->state = changingFile;
        slot->next = slots.load();

        while (! slots.compare_exchange_weak (slot->next, slot)) {}
    }

    slot->path = path;

    // An ender that began before the slot was in the list may not have seen it.
    if (! exchange (*slot, changingFile, creatingFile) || ending)
        waitForTheEnd();

    return slot;
}

void ZelvoLiveTempFiles::created (Slot& slot, bool made)
{
    if (exchange (slot, creatingFile, made ? liveFile : freeSlot))
        return;

    // The ender took it while the file was being created, maybe before it existed.
    if (made)
        ::unlink (slot.path.c_str());

    waitForTheEnd();
}

void ZelvoLiveTempFiles::changing (Slot& slot)
{
    if (! exchange (slot, liveFile, changingFile))
        waitForTheEnd();
}

void ZelvoLiveTempFiles::changed (Slot& slot, bool gone)
{
    if (exchange (slot, changingFile, gone ? freeSlot : liveFile))
        return;

    // The ender gave up waiting for this change: a file still there is this thread's to remove.
    if (! gone)
        ::unlink (slot.path.c_str());

    waitForTheEnd();
}

void ZelvoLiveTempFiles::removeAllAndHold()
{
    ending = true;
    const auto giveUpAt = std::chrono::steady_clock::now() + settleWait;

    for (auto* s = slots.load(); s != nullptr; s = s->next)
    {
        for (;;)
        {
            int state = s->state.load();
            const bool settling = state == creatingFile || state == changingFile;

            if (settling && std::chrono::steady_clock::now() < giveUpAt)
            {
                std::this_thread::yield();
                continue;
            }

            if (state == freeSlot || state == takenByEnder)
                break;

            if (s->state.compare_exchange_strong (state, takenByEnder))
            {
                // A path being written while "changing" is not to be read.
                if (state != changingFile)
                    ::unlink (s->path.c_str());

                break;
            }
        }
    }
}
