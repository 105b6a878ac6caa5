#include "engine/run/ZelvoWorkerThread.h"

#include <sys/stat.h>

#include "engine/files/ZelvoPaths.h"
#include "engine/files/ZelvoTargetFile.h"

ZelvoWorkerThread::ZelvoWorkerThread (const ZelvoConversionSettings* s, ZelvoUserQuestions& q)
    : Thread ("worker"), settings (s), questions (q), transcoder (*s, *this),
      archiveWalk (*this, *s, q, transcoder, status)
{
    jassert (settings != nullptr);
}

ZelvoWorkerThread::~ZelvoWorkerThread()
{
    // A forced stop would abort the process; run() ends within one block.
    signalThreadShouldExit();

    if (! waitForThreadToExit (destructionWaitMs) && stuckHandler)
        stuckHandler();

    waitForThreadToExit (-1);
}

void ZelvoWorkerThread::setStuckHandler (std::function<void()> handler)
{
    jassert (! isThreadRunning());
    stuckHandler = std::move (handler);
}

void ZelvoWorkerThread::addFile (const File& file)
{
    jassert (! isThreadRunning());
    files.add (file);
}

void ZelvoWorkerThread::clearFiles()
{
    if (! isThreadRunning())
        files.clear();
}

void ZelvoWorkerThread::setJobListener (JobListener* listener)
{
    jassert (! isThreadRunning());
    jobListener = listener;
}

String ZelvoWorkerThread::getStatusText() const
{
    return status.getText();
}

void ZelvoWorkerThread::setPriority (int zeroToTen)
{
    priority = zeroToTen <= 2 ? Thread::Priority::background
             : zeroToTen <= 4 ? Thread::Priority::low
             : zeroToTen == 5 ? Thread::Priority::normal
             : zeroToTen <= 7 ? Thread::Priority::high
                              : Thread::Priority::highest;
}

bool ZelvoWorkerThread::startThread()
{
    return Thread::startThread (priority);
}

bool ZelvoWorkerThread::acceptsInput (const File& file)
{
    return file.hasFileExtension (".ogg;.zip;.wav;.flac");
}

bool ZelvoWorkerThread::isRegularFile (const File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool ZelvoWorkerThread::targetFor (const File& source, const String& encodeFormat,
                                   File& target, StreamConversion& kind)
{
    if (source.hasFileExtension ("wav"))
    {
        target = ZelvoPaths::withExtension (source, encodeFormat);
        kind = StreamConversion::wavToTarget;
    }
    else if (source.hasFileExtension ("flac"))
    {
        target = ZelvoPaths::withExtension (source, "wav");
        kind = StreamConversion::flacToWav;
    }
    else if (source.hasFileExtension ("ogg"))
    {
        target = ZelvoPaths::withExtension (source, "wav");
        kind = StreamConversion::oggToWav;
    }
    else
    {
        return false;
    }

    return true;
}

void ZelvoWorkerThread::run()
{
    runJobs();

    if (jobListener != nullptr)
        jobListener->runFinished();
}

void ZelvoWorkerThread::runJobs()
{
    Logger::writeToLog ("files:" + String (files.size()));

    for (currentIndex = 0; currentIndex < files.size(); ++currentIndex)
    {
        const auto file = files[currentIndex];
        const auto path = file.getFullPathName();
        Logger::writeToLog (path);

        if (! file.exists())
        {
            finish ({ JobOutcome::failed, file, {}, "can't open input file" });
            questions.showWarning ("Can't open input file: " + ZelvoStatusText::printable (path), *this);

            while (++currentIndex < files.size())
                finish ({ JobOutcome::skipped, files[currentIndex], {}, JobOutcome::notReached });

            return;
        }

        const bool isArchive = file.hasFileExtension ("zip");

        // Folders are told apart by convertFile and the archive walk.
        if (! file.isDirectory() && ! isRegularFile (file))
            finish ({ JobOutcome::skipped, file, {}, "not a regular file" });
        else if (isArchive)
            zip2any (file);
        else
            convertFile (file);

        if (threadShouldExit())
            return;

        Logger::writeToLog ((isArchive ? "zip: " : "audio: ") + path);
    }
}

bool ZelvoWorkerThread::convertFile (const File& source)
{
    Logger::writeToLog ("converting");

    if (! source.exists())
        return finish ({ JobOutcome::failed, source, {}, "can't open input file" });

    // On Linux a folder opens as an empty stream; it is no input.
    if (! source.existsAsFile())
        return finish ({ JobOutcome::skipped, source, {}, "not a file" });

    auto input = source.createInputStream();

    if (input == nullptr)
        return finish ({ JobOutcome::failed, source, {}, "can't open input file" });

    status.setItemName (source.getFullPathName());
    File target;
    StreamConversion kind;

    if (! targetFor (source, settings->getEncodeFormat(), target, kind))
        return finish ({ JobOutcome::skipped, source, {}, "not a WAV, FLAC or Ogg file" });

    if (target.isDirectory())
        return finish ({ JobOutcome::skipped, source, target, ZelvoTargetFile::folderHasTargetName });

    if (target.exists() && questions.confirmOverwrite (target, *this) != ZelvoUserQuestions::yes)
        return finish ({ JobOutcome::skipped, source, target, JobOutcome::targetExists });

    const ZelvoTranscoder::TagSource tags { [source]() -> std::unique_ptr<InputStream> { return source.createInputStream(); },
                                            source.getFullPathName() };
    const auto result = transcoder.convertToFile (*input, target, kind, tags);

    if (result.isCompleted())
        return finish ({ JobOutcome::converted, source, target, {} });

    return finish ({ JobOutcome::failed, source, target, result.reason });
}

bool ZelvoWorkerThread::zip2any (const File& archive)
{
    Logger::writeToLog ("zip2any()");
    return finish (archiveWalk.walk (archive));
}

bool ZelvoWorkerThread::finish (const JobOutcome& outcome)
{
    if (jobListener != nullptr)
        jobListener->jobFinished (currentIndex, outcome);

    return outcome.kind == JobOutcome::converted;
}

void ZelvoWorkerThread::setPosition (int64 newPosition, int64 newLength)
{
    position = newPosition;
    length = newLength;
}

void ZelvoWorkerThread::setProgress (float newProgress)  { progress = newProgress; }
void ZelvoWorkerThread::notify()                         { sendChangeMessage(); }
bool ZelvoWorkerThread::shouldStop()                     { return threadShouldExit(); }
