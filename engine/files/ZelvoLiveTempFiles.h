#pragma once

#include <atomic>
#include <string>

// Every temporary file of the process that exists now, for a process that must
// remove them all while it ends at once (a second Ctrl-C). The one that removes
// them takes no lock a worker may hold: a worker may sit for ever in a system
// call on a dead mount, holding whatever it holds.
//
// A file's slot goes creating -> live -> changing -> free, each step an atomic
// exchange; once the process is ending, the ender owns every slot it can take,
// and an owner that finds its slot taken waits for the end of the process.
class ZelvoLiveTempFiles
{
public:
    struct Slot;

    // Before the file at `path` is created.
    static Slot* creating (const std::string& path);
    // After: `made` says whether the file now exists (false frees the slot).
    static void created (Slot& slot, bool made);
    // Before the file is renamed or removed; after it, changed() says whether the
    // file is gone from its path (renamed or removed).
    static void changing (Slot& slot);
    static void changed (Slot& slot, bool gone);

    // Removes every file that exists now, and makes every later step of any slot
    // wait for ever, so that none is created after. Waits only a bounded time for
    // the files being created or changed this moment.
    static void removeAllAndHold();
};
