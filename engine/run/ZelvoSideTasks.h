#pragma once

#include <juce_core/juce_core.h>

#include <functional>

using namespace juce;

class ZelvoTranscoder;

// Work that one input hands to the other threads of its run, such as the entries
// of an archive, and the wait for it. A task runs on whichever thread of the run
// is idle, or on the input's own thread while it waits.
class ZelvoSideTasks
{
public:
    // Runs with the transcoder of the thread that took it; `thread` is asked whether
    // to stop, so that a task ends within one block of a stop. Throws nothing.
    using Task = std::function<void (ZelvoTranscoder& transcoder, Thread& thread)>;

    virtual ~ZelvoSideTasks() = default;

    // How many tasks may run at once, the caller's own thread included.
    virtual int getThreads() const = 0;
    virtual void post (Task task) = 0;
    // Runs waiting tasks on the calling thread, or waits for one to end, until
    // `done` holds; `done` is asked again whenever a task of the run ends.
    virtual void helpUntil (const std::function<bool()>& done) = 0;
};
