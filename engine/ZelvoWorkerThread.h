#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

#include "engine/ZelvoExtractionFolder.h"
#include "engine/ZelvoOutputArchive.h"
#include "engine/ZelvoTranscoder.h"
#include "engine/ZelvoUserQuestions.h"

class ZelvoSettings;

// The one background thread that converts dropped files, one after another in
// the order they were added, each beside its source. It tells its listeners of
// progress through change messages and asks its questions through
// ZelvoUserQuestions.
class ZelvoWorkerThread : public Thread,
                          public ChangeBroadcaster,
                          private ZelvoTranscoder::Host
{
public:
    // How one input ended, for front ends that report per file.
    struct JobOutcome
    {
        enum Kind { converted, skipped, failed };
        static constexpr const char* targetExists = "target exists";

        Kind kind = failed;
        File input, target;   // for an archive, the target is its extraction folder
        String reason;
        File outputArchive;   // the archive its outputs were packed into, if one was written
    };

    class JobListener
    {
    public:
        virtual ~JobListener() = default;
        // Called on the worker thread after each input, in order.
        virtual void jobFinished (int index, const JobOutcome& outcome) = 0;
        // Called on the worker thread as run() ends, however it ends.
        virtual void runFinished() {}
    };

    ZelvoWorkerThread (ZelvoSettings* settings, ZelvoUserQuestions& questions);
    ~ZelvoWorkerThread() override;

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

    // The file a source converts to beside it, and how; false for files of other types.
    static bool targetFor (const File& source, const String& encodeFormat,
                           File& target, StreamConversion& kind);

    // Unpacks the archive into the folder beside it, converting its audio
    // entries, and packs the outputs as the output action says. True when every
    // entry was reached.
    bool zip2any (const File& archive);

private:
    enum class EntryResult { handled, notWritten, abandoned };

    // `failure` tells why an entry was not written, or names the target that
    // was kept when the walk was abandoned.
    EntryResult handleEntry (ZipFile& zip, int index, const File& archive,
                             const ZelvoExtractionFolder& extraction, String& failure);
    bool writeEntry (InputStream& in, const ZipFile::ZipEntry& entry,
                     const ZelvoExtractionFolder::Placement& placement, String& failure);
    void addToOutputArchive (const File& archive, const File& output);
    // Returns the archive's final name when it was completed, or none.
    File closeOutputArchive();
    bool finishWalk (const File& archive, const ZelvoExtractionFolder& extraction, int entries,
                     int notWritten, const String& firstFailure);
    void run() override;
    void runJobs();
    bool convertFile (const File& source);
    bool finish (JobOutcome::Kind kind, const File& input, const File& target, const String& reason);
    void setCurrentItemName (const String& name);
    void setCurrentArchiveName (const String& name);

    void setPosition (int64 newPosition, int64 newLength) override;
    void setProgress (float newProgress) override;
    void notify() override;
    bool shouldStop() override;

    ZelvoSettings* settings;
    ZelvoUserQuestions& questions;
    ZelvoTranscoder transcoder;
    std::atomic<float> progress { 0.0f };
    CriticalSection statusLock;
    String currentItemName, currentArchiveName;
    Array<File> files;
    std::atomic<int64> position { 0 }, length { 0 };
    Thread::Priority priority = Thread::Priority::normal;
    JobListener* jobListener = nullptr;
    int currentIndex = 0;
    std::unique_ptr<ZelvoOutputArchive> outputArchive;   // only while an archive is walked

    JUCE_DECLARE_NON_COPYABLE (ZelvoWorkerThread)
};
