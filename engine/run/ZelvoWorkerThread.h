#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

#include "engine/audio/ZelvoTranscoder.h"
#include "engine/run/ZelvoConversionSettings.h"
#include "engine/run/ZelvoRunListener.h"
#include "engine/run/ZelvoRunner.h"
#include "engine/run/ZelvoUserQuestions.h"

// The window's worker: converts the dropped files on a ZelvoRunner, on every
// processor, while it shows the run as one thread taking them in drop order would:
// its progress, position and status text are those of the earliest input that has
// not ended, and a change message follows each of their changes. Outcomes and the
// run's end go on to the job listener, on the runner's threads.
class ZelvoWorkerThread : public ChangeBroadcaster,
                          private ZelvoRunListener
{
public:
    ZelvoWorkerThread (const ZelvoConversionSettings* settings, ZelvoUserQuestions& questions);
    ~ZelvoWorkerThread() override;

    // How long destruction waits for the run to end after asking it to stop.
    static constexpr int destructionWaitMs = 500;

    // Called by the destructor when the run has not ended in that time: a thread
    // sits in a call no stop reaches (an open of a pipe named like audio, a dead
    // network mount), and ending a thread by force aborts the process. The
    // handler is expected to end the process; without one, or if it returns,
    // the destructor waits on. Only while no run is under way.
    void setStuckHandler (std::function<void()> handler);

    // Only while no run is under way. A folder is walked when the run starts (see
    // ZelvoRunner::addFile).
    void addFile (const File& file);
    void clearFiles();
    void setJobListener (ZelvoRunListener* listener);

    float getProgress() const;
    int64 getPosition() const;
    int64 getLength() const;
    String getStatusText() const;

    // 0..10, as the settings store it; applied by the next startThread.
    void setPriority (int zeroToTen);
    // Starts a run of the files added; false while one is under way.
    bool startThread();
    bool isThreadRunning() const;
    // Every running conversion ends within one block; no further input starts.
    void signalThreadShouldExit();
    // True once the run has ended (or none was started).
    bool waitForThreadToExit (int milliseconds);

    // What the worker takes: WAV, FLAC, Ogg and ZIP files, by extension, case ignored, and folders.
    static bool acceptsInput (const File& file);

private:
    void inputProgressed (int input, const InputProgress& progress) override;
    void inputFinished (int input, const ZelvoJobOutcome& outcome) override;
    void runFinished (bool stopped) override;
    InputProgress shownProgress() const;

    const ZelvoConversionSettings* settings;
    ZelvoUserQuestions& questions;
    Array<File> files;
    int priority = 5;
    ZelvoRunListener* jobListener = nullptr;
    std::function<void()> stuckHandler;
    std::unique_ptr<ZelvoRunner> runner;

    std::atomic<int> shownInput { 0 };   // the earliest input without an outcome
    // A block takes well under a millisecond, and each change repaints the window on
    // the message thread, which then takes a core's share from the conversions; the
    // eye sees no more than this anyway. Outcomes are always shown at once.
    static constexpr uint32 shownProgressIntervalMs = 100;
    std::atomic<uint32> lastShownProgressMs { 0 };

    JUCE_DECLARE_NON_COPYABLE (ZelvoWorkerThread)
};
