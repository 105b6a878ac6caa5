/*
 * Runs conversion jobs on a background thread: audio files and ZIP archives are taken in list
 * order and their outcomes reported to the JobListener. run() leads to convertFile() for a single
 * file or to zip2any() for an archive, which walks the entries through handleEntry() to place,
 * write and pack them. The object is also the transcoder's host, so progress and stop requests
 * pass between the two block by block. The file list and the listener have to be set before the
 * thread starts; the status names are shared with other threads under statusLock.
 */
#include "engine/ZelvoWorkerThread.h"

#include "app/ZelvoSettings.h"

// `s` must not be null, as the transcoder is built from *s. The transcoder gets this object as its
// host before construction is complete, so its constructor may only store the reference.
ZelvoWorkerThread::ZelvoWorkerThread (ZelvoSettings* s, ZelvoUserQuestions& q)
    : Thread ("worker"), settings (s), questions (q), transcoder (*s, *this)
{
    jassert (settings != nullptr);
}

ZelvoWorkerThread::~ZelvoWorkerThread()
{
    // A forced stop would abort the process; run() ends within one block.
    signalThreadShouldExit();
    // The wait has no time limit and has to happen here, before the members that run() works with
    // are destroyed.
    waitForThreadToExit (-1);
}

// The worker reads the list without a lock, so it may change only between runs; clearFiles() does
// nothing during one.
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

// For an archive entry the text reads like "/m/a.zip::song.ogg"; for a plain file, with no archive
// name set, like "::/m/song.wav".
String ZelvoWorkerThread::getStatusText() const
{
    const ScopedLock lock (statusLock);
    return currentArchiveName + "::" + currentItemName;
}

void ZelvoWorkerThread::setCurrentItemName (const String& name)
{
    const ScopedLock lock (statusLock);
    currentItemName = name;
}

void ZelvoWorkerThread::setCurrentArchiveName (const String& name)
{
    const ScopedLock lock (statusLock);
    currentArchiveName = name;
}

// Only stored here; it takes effect at the next startThread(). For example 2 gives background, 3
// gives low and 6 gives high; values outside 0 to 10 fall into the outer bands.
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

// Looks at the name alone, in upper or lower case: a folder called x.wav passes here and is turned
// away by convertFile().
bool ZelvoWorkerThread::acceptsInput (const File& file)
{
    return file.hasFileExtension (".ogg;.zip;.wav;.flac");
}

// With "flac" as the encode format, /m/a.wav gives /m/a.flac, while /m/a.ogg gives /m/a.wav. On
// false `target` and `kind` are left as they were, so the caller must not use them.
bool ZelvoWorkerThread::targetFor (const File& source, const String& encodeFormat,
                                   File& target, StreamConversion& kind)
{
    if (source.hasFileExtension ("wav"))
    {
        target = source.withFileExtension (encodeFormat);
        kind = StreamConversion::wavToTarget;
    }
    else if (source.hasFileExtension ("flac"))
    {
        target = source.withFileExtension ("wav");
        kind = StreamConversion::flacToWav;
    }
    else if (source.hasFileExtension ("ogg"))
    {
        target = source.withFileExtension ("wav");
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

    // Called on the worker thread, however the run ended. The thread still counts as running, so
    // the listener must not call addFile() from here.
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

        // A missing file ends the whole run, and the files after it get no outcome; a conversion
        // that fails does not hold up the next file.
        if (! file.exists())
        {
            finish (JobOutcome::failed, file, {}, "can't open input file");
            questions.showWarning ("Can't open input file: " + path, *this);
            return;
        }

        const bool isArchive = file.hasFileExtension ("zip");

        if (isArchive)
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
        return finish (JobOutcome::failed, source, {}, "can't open input file");

    // On Linux a folder opens as an empty stream; it is no input.
    if (! source.existsAsFile())
        return finish (JobOutcome::skipped, source, {}, "not a file");

    auto input = source.createInputStream();

    if (input == nullptr)
        return finish (JobOutcome::failed, source, {}, "can't open input file");

    setCurrentItemName (source.getFullPathName());
    File target;
    StreamConversion kind;

    if (! targetFor (source, settings->getEncodeFormat(), target, kind))
        return finish (JobOutcome::skipped, source, {}, "not a WAV, FLAC or Ogg file");

    if (target.exists() && questions.confirmOverwrite (target, *this) != ZelvoUserQuestions::yes)
        return finish (JobOutcome::skipped, source, target, JobOutcome::targetExists);

    if (transcoder.convertToFile (*input, target, kind))
        return finish (JobOutcome::converted, source, target, {});

    // A stop lands here too: convertToFile() has put the shorter file in place, but the job counts
    // as failed.
    return finish (JobOutcome::failed, source, target,
                   transcoder.wasStopped() ? "stopped; the target holds the part converted so far"
                                           : transcoder.getLastError());
}

bool ZelvoWorkerThread::zip2any (const File& archive)
{
    Logger::writeToLog ("zip2any()");
    ZipFile zip (archive);
    // Each input archive gets an output archive of its own, created by addToOutputArchive() when
    // there is a first file to pack.
    outputArchive.reset();
    setCurrentArchiveName (archive.getFullPathName());
    const ZelvoExtractionFolder extraction (archive);
    int notWritten = 0;
    String firstFailure;

    // A file that is no ZIP archive reads as one without entries.
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (threadShouldExit())
        {
            closeOutputArchive();
            return finish (JobOutcome::failed, archive, extraction.getFolder(), "stopped");
        }

        String failure;
        const auto result = handleEntry (zip, i, archive, extraction, failure);

        if (result == EntryResult::abandoned)
        {
            closeOutputArchive();
            // For an abandoned entry `failure` carries the path of the existing target, not a
            // message.
            return finish (JobOutcome::skipped, archive, File (failure), JobOutcome::targetExists);
        }

        if (result == EntryResult::notWritten)
        {
            // Failed entries don't end the walk. The count and the first reason make one report,
            // such as "2 of 5 entries not written; first a.ogg: can't read the entry".
            if (notWritten++ == 0)
                firstFailure = zip.getEntry (i)->filename + ": " + failure;
        }
    }

    return finishWalk (archive, extraction, zip.getNumEntries(), notWritten, firstFailure);
}

// Returns true even when entries failed, as the walk reached its end; false from zip2any() means
// it was stopped or abandoned.
bool ZelvoWorkerThread::finishWalk (const File& archive, const ZelvoExtractionFolder& extraction, int entries,
                                    int notWritten, const String& firstFailure)
{
    const auto packedInto = closeOutputArchive();

    {
        // The inner scope lets the lock go before the listener is called, so a slow listener can't
        // hold up getStatusText().
        const ScopedLock lock (statusLock);
        currentArchiveName.clear();
        currentItemName.clear();
    }

    if (entries == 0)
        finish (JobOutcome::skipped, archive, {}, "holds no entries, or is no ZIP archive");
    else if (notWritten > 0)
        finish (JobOutcome::failed, archive, extraction.getFolder(),
                String (notWritten) + " of " + String (entries) + " entries not written; first " + firstFailure);
    else if (jobListener != nullptr)
        jobListener->jobFinished (currentIndex, { JobOutcome::converted, archive, extraction.getFolder(), {}, packedInto });

    return true;
}

ZelvoWorkerThread::EntryResult ZelvoWorkerThread::handleEntry (ZipFile& zip, int index, const File& archive,
                                                               const ZelvoExtractionFolder& extraction, String& failure)
{
    const auto& entry = *zip.getEntry (index);
    const auto& name = entry.filename;
    Logger::writeToLog ("entry: " + name);
    Logger::writeToLog ("entry is valid");

    std::unique_ptr<InputStream> in (zip.createStreamForEntry (index));
    setCurrentItemName (name);

    if (in == nullptr)
    {
        failure = "can't read the entry";
        return EntryResult::notWritten;
    }

    Logger::writeToLog ("in stream is valid");
    const auto placement = extraction.place (name, settings->getEncodeFormat());

    if (placement.kind == ZelvoExtractionFolder::EntryKind::ogg)
        Logger::writeToLog ("ogg()");
    else if (! ZelvoExtractionFolder::isAudio (placement.kind))
        Logger::writeToLog ("non-audio()");

    // Asked before createSubfolder(), prepareFor() and writeEntry(), so such an entry reaches none
    // of them; the walk goes on with the next.
    if (! placement.inside)
    {
        failure = "its name leads outside " + extraction.getFolder().getFullPathName();
        return EntryResult::notWritten;
    }

    // Folders of the archive are made as they are met, and hold nothing to pack.
    if (placement.kind == ZelvoExtractionFolder::EntryKind::folder)
    {
        const bool made = extraction.createSubfolder (placement.target);
        Logger::writeToLog ("end one loop run");

        if (made)
            return EntryResult::handled;

        failure = "can't create the folder";
        return EntryResult::notWritten;
    }

    extraction.prepareFor (placement.target);

    // Refusing one overwrite gives up the rest of the archive, not only this entry.
    if (placement.target.exists()
        && questions.confirmOverwrite (placement.target, *this) != ZelvoUserQuestions::yes)
    {
        failure = placement.target.getFullPathName();
        return EntryResult::abandoned;
    }

    const bool written = writeEntry (*in, entry, placement, failure);
    addToOutputArchive (archive, placement.target);
    in.reset();
    Logger::writeToLog ("end one loop run");
    return written ? EntryResult::handled : EntryResult::notWritten;
}

bool ZelvoWorkerThread::writeEntry (InputStream& in, const ZipFile::ZipEntry& entry,
                                    const ZelvoExtractionFolder::Placement& placement, String& failure)
{
    if (! ZelvoExtractionFolder::isAudio (placement.kind))
        return ZelvoExtractionFolder::copy (in, placement.target, entry.uncompressedSize, failure);

    Logger::writeToLog ("convert: " + entry.filename);

    if (transcoder.convertStream (in, placement.target, ZelvoExtractionFolder::conversionFor (placement.kind)))
        return true;

    // After a stop, zip2any() ends the walk at its next turn. On the last entry there is no next
    // turn, and finishWalk() counts the entry as not written.
    failure = transcoder.wasStopped() ? "stopped; the target holds the part converted so far"
                                      : transcoder.getLastError();
    return false;
}

void ZelvoWorkerThread::addToOutputArchive (const File& archive, const File& output)
{
    // Read for every entry: a change in the Options dialog applies from the next one.
    const auto action = settings->getOutputAction();

    // Other values pack nothing more but keep an archive that earlier entries opened;
    // closeOutputArchive() still closes it.
    if (action != 0 && action != 2)
        return;

    // A failed creation is tried again by the next entry.
    if (outputArchive == nullptr)
        outputArchive = ZelvoOutputArchive::create (ZelvoOutputArchive::destinationFor (archive));

    if (outputArchive != nullptr)
        outputArchive->add (output);
}

// Gives an empty File when no archive was open or close() failed. The destination is read before
// the reset, which destroys the object that knows it.
File ZelvoWorkerThread::closeOutputArchive()
{
    if (outputArchive == nullptr)
        return {};

    const auto placed = outputArchive->close();
    const auto destination = outputArchive->getDestination();
    outputArchive.reset();
    return placed ? destination : File();
}

// Returns whether the job was converted, so that callers can report and return in one statement.
// The listener is called on the worker thread, and currentIndex tells it which file of the list is
// meant.
bool ZelvoWorkerThread::finish (JobOutcome::Kind kind, const File& input, const File& target,
                                const String& reason)
{
    if (jobListener != nullptr)
        jobListener->jobFinished (currentIndex, { kind, input, target, reason });

    return kind == JobOutcome::converted;
}

void ZelvoWorkerThread::setPosition (int64 newPosition, int64 newLength)
{
    position = newPosition;
    length = newLength;
}

void ZelvoWorkerThread::setProgress (float newProgress)  { progress = newProgress; }
// sendChangeMessage() only posts to the message thread and may merge several calls into one, so a
// listener must read the current state and can't count blocks.
void ZelvoWorkerThread::notify()                         { sendChangeMessage(); }
bool ZelvoWorkerThread::shouldStop()                     { return threadShouldExit(); }
