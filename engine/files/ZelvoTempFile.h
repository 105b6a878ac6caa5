#pragma once

#include <juce_core/juce_core.h>

#include "engine/files/ZelvoLiveTempFiles.h"

using namespace juce;

// A temporary file beside a target, under a short hidden name of our own (a
// long target name must not push it past the file system's limit), locked
// with flock while it lives so that no other Zelvo takes it for a leftover.
// A file that never replaced its target is removed; the leftovers of a killed
// run are removed by the next one that writes into the same folder. Every
// temporary file of the process is known, so that one ending at once can
// remove them all (removeAllAndHold).
class ZelvoTempFile
{
public:
    // Removes our unlocked leftovers in the target's folder and creates an empty
    // file under a free name, for the writer to open.
    explicit ZelvoTempFile (const File& target);
    ~ZelvoTempFile();

    const File& getFile() const noexcept  { return file; }

    // Takes the lock, once whoever writes the file has created it.
    void lock();
    // Renames the file over the target.
    bool replaceTarget();

    // Our leftovers in the folder that nobody holds a lock on, and that are
    // old enough not to be one being created this moment.
    static void removeLeftovers (const File& folder);
    static bool isOurName (const String& fileName);

    // For a process about to end at once: removes every temporary file that
    // exists now, without waiting on any lock a worker may hold, and makes every
    // later construction or removal wait forever, so that none is created after.
    // Never returns the process to normal work.
    static void removeAllAndHold();

private:
    File target, file;
    int lockFd = -1;
    bool replaced = false;
    ZelvoLiveTempFiles::Slot* live = nullptr;   // while the file exists and is ours

    JUCE_DECLARE_NON_COPYABLE (ZelvoTempFile)
};
