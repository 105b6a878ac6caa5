#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

using namespace juce;

// The log lines of one input of a run, or of one entry of an archive, kept
// together: held while the block before it is still being written, and passed
// straight on once its turn has come, so that only the inputs behind the
// earliest unfinished one cost memory.
class ZelvoLogBlock
{
public:
    // Any thread.
    void add (const String& line);
    // Writes what it holds to the log, then each later line as it comes.
    void release();
    // What it holds, which it then no longer holds; for a block that is never released.
    StringArray takeHeld();

private:
    std::mutex mutex;
    StringArray held;
    bool released = false;
};
