#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// A temporary file beside a target, under a short hidden name of our own (a
// long target name must not push it past the file system's limit), locked
// with flock while it lives so that no other Zelvo takes it for a leftover.
// A file that never replaced its target is removed; the leftovers of a killed
// run are removed by the next one that writes into the same folder.
class ZelvoTempFile
{
public:
    // Removes our unlocked leftovers in the target's folder and picks a free name.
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

    // Removes every temporary file this process has not yet put in place or
    // removed, for a process that has to end without unwinding.
    static void removeAllOfThisProcess();

private:
    File target, file;
    int lockFd = -1;
    bool replaced = false;

    JUCE_DECLARE_NON_COPYABLE (ZelvoTempFile)
};
