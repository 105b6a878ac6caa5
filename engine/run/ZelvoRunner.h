#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <vector>

#include "engine/run/ZelvoConversionSettings.h"
#include "engine/run/ZelvoRunListener.h"
#include "engine/run/ZelvoSideTasks.h"
#include "engine/run/ZelvoUserQuestions.h"

using namespace juce;

// Converts a list of inputs on a fixed set of threads, each input exactly as if
// it were converted alone, and reports through one listener. Inputs start in list
// order; one that would write what an earlier, unfinished input reads or writes
// waits for it. Questions come one at a time in input order: an input that asks
// waits until every input before it has asked all it will, while the others go on.
// Each input's log lines are written as one block, in input order: those of the
// earliest unfinished input as they come, the others' held until their turn. An
// archive hands its entries to the run's threads (see ZelvoSideTasks), a FLAC file
// the check of its audio: idle ones take them, so a run with either starts every
// thread. An input that
// has vanished when its turn comes is reported, warned of, and ends the run: it is
// taken only once every input before it has ended, and nothing after it starts.
// One more thread puts each converted file in place (synced to the disk first),
// so that no worker waits for the disk; an input's outcome is told once its file
// is in place.
class ZelvoRunner
{
public:
    ZelvoRunner (const ZelvoConversionSettings& settings, ZelvoUserQuestions& questions,
                 ZelvoRunListener& listener, int threads);
    // Stops the run and waits for its threads, which end within one block unless
    // stuck in a call that no stop reaches (see waitForEnd).
    ~ZelvoRunner();

    // Only before start(). A file is one input; a folder is walked now (see
    // ZelvoFolderWalk), so that nothing the run writes is taken, and each file found is
    // an input of its own; a folder with nothing to convert is one input that ends as
    // nothingToConvert. Returns the inputs the path became, in order.
    Array<File> addFile (const File& file);
    // The inputs added so far.
    int getNumInputs() const noexcept  { return (int) jobs.size(); }
    // 0..10, as the settings store it, for every thread of the run.
    void setPriority (int zeroToTen);

    // False when no thread could be started: the run has then ended at once, and the
    // listener was told so.
    bool start();
    // Every running conversion ends within one block; no further input starts.
    // Any thread.
    void stop();
    // True once the run has ended, its listener was told, and its threads are gone.
    bool waitForEnd (int milliseconds);
    bool isRunning() const;

    ZelvoRunListener::RunProgress getProgress() const;
    // Where one input stands; nothing for an input not in the list. Any thread.
    ZelvoRunListener::InputProgress getInputProgress (int input) const;

    // The processors online now: the number of inputs worth running at once.
    static int onlineProcessors();

private:
    struct Job;
    struct Place;
    class Worker;
    class Committer;
    class TurnQuestions;
    class JobTasks;

    void addJob (const File& source, bool emptyFolder);
    // Null when the run is over for the calling thread, which meanwhile runs the
    // inputs' side tasks.
    Job* takeJob (Worker& worker);
    // Runs the first side task waiting, if any, with the lock let go meanwhile.
    bool runSideTask (Worker& worker, std::unique_lock<std::mutex>& lock);
    void helpUntil (Worker& worker, const std::function<bool()>& done);
    // Every input's length from its header, for the run's share.
    void measureJobs();
    // The first input before `before` that can start, marked running; null for none.
    Job* takeStartable (size_t before);
    bool canStart (size_t job) const;
    void runJob (Job& job, Worker& worker);
    void finishJob (Job& job);
    // The job's last step, on the committer's thread: its outcome, then as finishJob.
    void commitJob (Job& job);
    // The next job whose last step is left, or null once none is left and no worker runs.
    Job* takeCommit();
    void endRunAfter (size_t vanished);
    // Waits until every input before this one has asked all it will, running any of
    // them that can start meanwhile; false on a stop.
    bool waitForTurn (size_t job, Worker& worker);
    void questionsDone (Job& job);
    void reportProgress (Job& job);
    // Each outcome known, in input order, up to the first input without one, or
    // `pastGaps` beyond those that never started.
    void deliverInOrder (bool pastGaps);
    void workerEnded();

    const ZelvoConversionSettings& settings;
    ZelvoUserQuestions& questions;
    ZelvoRunListener& listener;
    const int threadCount;
    int priority = 5;

    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<std::unique_ptr<Worker>> workers;
    // Puts converted files in place, each synced to the disk first, while the
    // workers go on converting: the wait for the disk is off their path.
    std::unique_ptr<Committer> committer;

    mutable std::mutex stateMutex;   // the jobs' states, `runEnding`, `workersLeft`
    std::condition_variable stateChanged;
    bool runEnding = false;
    int workersLeft = 0;                 // the committer among them
    std::vector<Job*> toCommit;          // under stateMutex, in the order handed over
    // Under stateMutex: work of running inputs for any thread (see ZelvoSideTasks).
    std::deque<std::pair<Job*, ZelvoSideTasks::Task>> sideTasks;
    std::atomic<bool> stopping { false };
    std::atomic<uint32> lastRunProgressMs { 0 };

    std::mutex deliveryMutex;
    size_t nextToDeliver = 0;

    WaitableEvent ended { true };

    JUCE_DECLARE_NON_COPYABLE (ZelvoRunner)
};
