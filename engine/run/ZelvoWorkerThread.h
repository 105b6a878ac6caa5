#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

#include "engine/archive/ZelvoArchiveWalk.h"
#include "engine/run/ZelvoConversionSettings.h"
#include "engine/run/ZelvoJobOutcome.h"
#include "engine/run/ZelvoStatusText.h"
#include "engine/audio/ZelvoTranscoder.h"
#include "engine/run/ZelvoUserQuestions.h"

// The one background thread that converts dropped files, one after another in
// the order they were added, each beside its source. It tells its listeners of
// progress through change messages and asks its questions through
// ZelvoUserQuestions.
class ZelvoWorkerThread : public Thread,
                          public ChangeBroadcaster,
                          private ZelvoTranscoder::Host
{
public:
    using JobOutcome = ZelvoJobOutcome;

    class JobListener
    {
    public:
        virtual ~JobListener() = default;
        // Called on the worker thread after each input, in order.
        virtual void jobFinished (int index, const JobOutcome& outcome) = 0;
        // Called on the worker thread as run() ends, however it ends.
        virtual void runFinished() {}
    };

    ZelvoWorkerThread (const ZelvoConversionSettings* settings, ZelvoUserQuestions& questions);
    ~ZelvoWorkerThread() override;

    // How long destruction waits for run() to end after asking it to stop.
    static constexpr int destructionWaitMs = 500;

    // Called by the destructor when run() has not ended in that time: it sits
    // in a call no stop reaches (an open of a pipe named like audio, a dead
    // network mount), and ending the thread by force aborts the process. The
    // handler is expected to end the process; without one, or if it returns,
    // the destructor waits on. Only while the thread is not running.
    void setStuckHandler (std::function<void()> handler);

    // Only while the thread is not running.
    void addFile (const File& file);
    void clearFiles();
    void setJobListener (JobListener* listener);

    float getProgress() const      { return progress; }
    int64 getPosition() const      { return position; }
    int64 getLength() const        { return length; }
    String getStatusText() const;

    // 0..10, as the settings store it; applied by the next startThread.
    void setPriority (int zeroToTen);
    bool startThread();

    // What the worker takes: WAV, FLAC, Ogg and ZIP files, by extension, case ignored.
    static bool acceptsInput (const File& file);

    // Whether the path (or what its links lead to) is a regular file. Asked of the
    // file system without opening it: opening a FIFO waits for a writer, forever,
    // and a device may do anything.
    static bool isRegularFile (const File& file);

    // The file a source converts to beside it, and how; false for files of other types.
    static bool targetFor (const File& source, const String& encodeFormat,
                           File& target, StreamConversion& kind);

private:
    // Unpacks the archive into the folder beside it, converting its audio
    // entries, and packs the outputs as the output action says. True when every
    // entry was written.
    bool zip2any (const File& archive);
    void run() override;
    void runJobs();
    bool convertFile (const File& source);
    bool finish (const JobOutcome& outcome);

    void setPosition (int64 newPosition, int64 newLength) override;
    void setProgress (float newProgress) override;
    void notify() override;
    bool shouldStop() override;

    const ZelvoConversionSettings* settings;
    ZelvoUserQuestions& questions;
    ZelvoTranscoder transcoder;
    std::atomic<float> progress { 0.0f };
    ZelvoStatusText status;
    ZelvoArchiveWalk archiveWalk;
    Array<File> files;
    std::atomic<int64> position { 0 }, length { 0 };
    Thread::Priority priority = Thread::Priority::normal;
    JobListener* jobListener = nullptr;
    std::function<void()> stuckHandler;
    int currentIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoWorkerThread)
};
