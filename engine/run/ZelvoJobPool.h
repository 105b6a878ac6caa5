#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "engine/run/ZelvoConversionSettings.h"
#include "engine/run/ZelvoUserQuestions.h"
#include "engine/run/ZelvoWorkerThread.h"

using namespace juce;

// Converts a list of inputs several at a time, each on a worker thread of its own
// (one transcoder per running input), so that each comes out exactly as if it were
// converted alone. Inputs start in list order; one that would write what an
// earlier, unfinished input reads or writes waits for it. Outcomes reach the
// listener in list order, each as soon as it and all before it are known, on
// whichever worker thread finished last; an input that never started has none.
// Archives run as one input each: their entries one after another.
class ZelvoJobPool : private Thread
{
public:
    using JobListener = ZelvoWorkerThread::JobListener;

    // The whole run: inputs finished (however they ended) and sample frames done,
    // of the frames of all plain audio inputs (an archive counts as a file only).
    struct Progress
    {
        int filesDone = 0, files = 0;
        int64 framesDone = 0, frames = 0;

        float share() const noexcept;
    };

    ZelvoJobPool (const ZelvoConversionSettings& settings, ZelvoUserQuestions& questions, int maxRunning);
    ~ZelvoJobPool() override;

    // Only before start().
    void addFile (const File& file);
    void setJobListener (JobListener* listener);
    // 0..10, as the settings store it, for every worker.
    void setPriority (int zeroToTen);

    bool start();
    // Every running conversion ends within one block; no further input starts.
    void stop();
    // True once the run has ended and the listener was told.
    bool waitForEnd (int milliseconds);

    Progress getProgress() const;

    // The processors online now: the number of inputs worth running at once.
    static int onlineProcessors();

private:
    struct Job;
    class Slot;

    void run() override;
    void describeJobs();
    bool dispatchNext();
    bool canStart (size_t job) const;
    void startJob (size_t job, Slot& slot);
    void reapEndedSlots();
    void waitForRetiredWorkers();
    bool anySlotBusy() const;
    bool measureNext();
    void deliver (int job, const ZelvoJobOutcome& outcome);
    void deliverRemaining();

    const ZelvoConversionSettings& settings;
    ZelvoUserQuestions& questions;
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::unique_ptr<ZelvoWorkerThread>> retired;   // past their last report, threads ending
    std::vector<Job> jobs;
    JobListener* listener = nullptr;
    int priority = 5;

    mutable CriticalSection stateLock;   // jobs' states and lengths, the slots' workers
    WaitableEvent wake;
    std::atomic<bool> stopping { false };
    bool runEnding = false;              // a missing input ends the run, as it does for one worker

    CriticalSection deliveryLock;
    std::vector<std::optional<ZelvoJobOutcome>> outcomes;
    size_t nextToDeliver = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoJobPool)
};
