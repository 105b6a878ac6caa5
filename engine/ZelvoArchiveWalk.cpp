/*
 * Turns the entries of a ZIP archive into files and sums up their endings in one outcome. `walk`
 * passes each entry to `handleEntry`, which settles the target, asks before overwriting and lets
 * `writeEntry` convert or copy. An entry that can't be written is counted and the walk goes on; a
 * declined overwrite or a request to stop the thread ends it. The output archive is shared between
 * these steps: the first entry that needs it creates it, and each return from `walk` closes it
 * first.
 */
#include "engine/ZelvoArchiveWalk.h"

namespace
{
// For an entry interrupted midway. The walk reports it only if the loop ends normally, as when it
// was the last entry; otherwise the next pass returns the plain "stopped".
const char* const stoppedInEntry = "stopped; the target holds the part converted so far";
}

// Only references are kept, so all five objects must outlive the walk.
ZelvoArchiveWalk::ZelvoArchiveWalk (Thread& w, const ZelvoConversionSettings& s, ZelvoUserQuestions& q,
                                    ZelvoTranscoder& t, ZelvoStatusText& st)
    : worker (w), settings (s), questions (q), transcoder (t), status (st)
{
}

ZelvoArchiveWalk::~ZelvoArchiveWalk() = default;

ZelvoJobOutcome ZelvoArchiveWalk::walk (const File& archive)
{
    ZipFile zip (archive);
    outputArchive.reset();
    status.setArchiveName (archive.getFullPathName());
    const ZelvoExtractionFolder extraction (archive);
    int notWritten = 0;
    String firstFailure;

    // A file that is no ZIP archive reads as one without entries.
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (worker.threadShouldExit())
        {
            closeOutputArchive();
            return { ZelvoJobOutcome::failed, archive, extraction.getFolder(), "stopped" };
        }

        const auto result = handleEntry (zip, i, archive, extraction);

        if (result.kind == EntryResult::Kind::abandoned)
        {
            closeOutputArchive();
            // Here `detail` is the path of the file that was kept, so the outcome's target is that
            // file and not the extraction folder.
            return { ZelvoJobOutcome::skipped, archive, File (result.detail), ZelvoJobOutcome::targetExists };
        }

        // The kind is tested first, so only unwritten entries raise the count, and only the first
        // of them leaves its text. If entries 2 and 5 fail, the count is 2 and the text is that of
        // entry 2.
        if (result.kind == EntryResult::Kind::notWritten && notWritten++ == 0)
            firstFailure = zip.getEntry (i)->filename + ": " + result.detail;
    }

    return finishWalk (archive, extraction, zip.getNumEntries(), notWritten, firstFailure);
}

ZelvoJobOutcome ZelvoArchiveWalk::finishWalk (const File& archive, const ZelvoExtractionFolder& extraction,
                                              int entries, int notWritten, const String& firstFailure)
{
    // Closed before the outcome is chosen, so a walk with failures finishes its output archive
    // too.
    const auto packedInto = closeOutputArchive();
    status.clear();

    // Without this test an empty archive would have no failures and count as converted.
    if (entries == 0)
        return { ZelvoJobOutcome::skipped, archive, {}, "holds no entries, or is no ZIP archive" };

    if (notWritten > 0)
        return { ZelvoJobOutcome::failed, archive, extraction.getFolder(),
                 String (notWritten) + " of " + String (entries) + " entries not written; first " + firstFailure };

    return { ZelvoJobOutcome::converted, archive, extraction.getFolder(), {}, packedInto };
}

ZelvoArchiveWalk::EntryResult ZelvoArchiveWalk::handleEntry (ZipFile& zip, int index, const File& archive,
                                                             const ZelvoExtractionFolder& extraction)
{
    using Kind = EntryResult::Kind;
    // The index comes from the loop in `walk`, below getNumEntries(), so the entry exists. It
    // belongs to `zip`, which must outlive both references.
    const auto& entry = *zip.getEntry (index);
    const auto& name = entry.filename;
    Logger::writeToLog ("entry: " + name);
    Logger::writeToLog ("entry is valid");

    std::unique_ptr<InputStream> in (zip.createStreamForEntry (index));
    status.setItemName (name);

    if (in == nullptr)
        return { Kind::notWritten, "can't read the entry" };

    Logger::writeToLog ("in stream is valid");
    const auto placement = extraction.place (name, settings.getEncodeFormat());

    if (placement.kind == ZelvoExtractionFolder::EntryKind::ogg)
        Logger::writeToLog ("ogg()");
    else if (! ZelvoExtractionFolder::isAudio (placement.kind))
        Logger::writeToLog ("non-audio()");

    // Tested before createSubfolder and prepareFor, so neither is called for a target outside the
    // extraction folder.
    if (! placement.inside)
        return { Kind::notWritten, "its name leads outside " + extraction.getFolder().getFullPathName() };

    // Folders of the archive are made as they are met, and hold nothing to pack.
    if (placement.kind == ZelvoExtractionFolder::EntryKind::folder)
    {
        const bool made = extraction.createSubfolder (placement.target);
        Logger::writeToLog ("end one loop run");
        return made ? EntryResult {} : EntryResult { Kind::notWritten, "can't create the folder" };
    }

    extraction.prepareFor (placement.target);

    // The question comes up only for an existing target, and any answer but yes ends the whole
    // walk, not just this entry. Two entries that lead to the same target raise it as well, once
    // the first has been written.
    if (placement.target.exists()
        && questions.confirmOverwrite (placement.target, worker) != ZelvoUserQuestions::yes)
        return { Kind::abandoned, placement.target.getFullPathName() };

    const auto written = writeEntry (*in, zip, index, placement);
    addToOutputArchive (archive, placement.target);
    in.reset();
    Logger::writeToLog ("end one loop run");

    if (written.isCompleted())
        return {};

    // A stopped result carries no reason of its own, so the fixed text stands in for it.
    return { Kind::notWritten, written.isStopped() ? String (stoppedInEntry) : written.reason };
}

ZelvoResult ZelvoArchiveWalk::writeEntry (InputStream& in, ZipFile& zip, int index,
                                          const ZelvoExtractionFolder::Placement& placement)
{
    const auto& entry = *zip.getEntry (index);

    if (! ZelvoExtractionFolder::isAudio (placement.kind))
        return ZelvoExtractionFolder::copy (in, placement.target, entry.uncompressedSize);

    Logger::writeToLog ("convert: " + entry.filename);
    // The entry's tags are read through a stream of its own, opened again.
    const ZelvoTranscoder::TagSource tags { [&zip, index] { return std::unique_ptr<InputStream> (zip.createStreamForEntry (index)); },
                                            entry.filename };
    // `tags` refers to the caller's `zip`, so its stream can be opened only while that object
    // lives. `in` can't serve for the tags as well, since the conversion reads from it.
    return transcoder.convertStream (in, placement.target, ZelvoExtractionFolder::conversionFor (placement.kind), tags);
}

void ZelvoArchiveWalk::addToOutputArchive (const File& archive, const File& output)
{
    // Read for every entry: a change in the Options dialog applies from the next one.
    const auto action = settings.getOutputAction();

    // Only actions 0 and 2 pack. If the action changes to 1 after three entries, those three stay
    // in the open archive and later ones are not added.
    if (action != 0 && action != 2)
        return;

    // A failed creation is tried again by the next entry.
    if (outputArchive == nullptr)
        outputArchive = ZelvoOutputArchive::create (ZelvoOutputArchive::destinationFor (archive));

    // Still null when creation failed: this output then stays unpacked, and the entry doesn't
    // count as failed for it.
    if (outputArchive != nullptr)
        outputArchive->add (output);
}

File ZelvoArchiveWalk::closeOutputArchive()
{
    if (outputArchive == nullptr)
        return {};

    const auto placed = outputArchive->close();
    // Read before the reset destroys the object that knows it. After the reset a second call finds
    // nothing to close and returns no file.
    const auto destination = outputArchive->getDestination();
    outputArchive.reset();
    return placed ? destination : File();
}
