#include "engine/archive/ZelvoArchiveWalk.h"

#include "engine/archive/ZelvoArchiveCheck.h"
#include "engine/archive/ZelvoEntryCheck.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/run/ZelvoLog.h"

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
    packingFailure.clear();
    status.setArchiveName (archive.getFullPathName());
    const ZelvoExtractionFolder extraction (archive);
    const bool folderExisted = extraction.getFolder().exists();
    const ZelvoZipDirectory directory (archive);
    std::vector<ZelvoJobOutcome::EntryFailure> failures;

    // The framework would walk only the first 65,535 entries as if they were all.
    if (directory.isZip64())
        return { ZelvoJobOutcome::failed, archive, {}, "an archive of more than 65,535 entries or 4 GiB, which Zelvo can't read" };

    if (const auto refusal = ZelvoArchiveCheck::refusal (archive, directory); refusal.isNotEmpty())
        return { ZelvoJobOutcome::failed, archive, {}, refusal };

    const auto stopped = [&]
    {
        closeOutputArchive();
        return withEntries ({ ZelvoJobOutcome::stopped, archive, extraction.getFolder(), "stopped" }, failures);
    };

    // A file that is no ZIP archive reads as one without entries.
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (worker.threadShouldExit())
            return stopped();

        const auto name = ZelvoExtractionFolder::readableName (zip.getEntry (i)->filename);
        const auto result = handleEntry (zip, directory, i, name, archive, extraction);

        if (result.kind == EntryResult::Kind::abandoned)
        {
            closeOutputArchive();
            return withEntries (ZelvoJobOutcome::keptExisting (archive, result.keptTarget), failures);
        }

        if (result.kind == EntryResult::Kind::notWritten)
            failures.push_back ({ name, result.reason });
    }

    if (! folderExisted && ! failures.empty())
        removeIfNothingWritten (extraction.getFolder());

    // The last entry's packing may have been cut short.
    if (worker.threadShouldExit())
        return stopped();

    return finishWalk (archive, extraction, zip.getNumEntries(), failures);
}

void ZelvoArchiveWalk::removeIfNothingWritten (const File& folder)
{
    // Folders alone, made for entries that then failed, hold nothing worth keeping.
    if (folder.isDirectory() && folder.findChildFiles (File::findFiles, true, "*", File::FollowSymlinks::no).isEmpty())
        folder.deleteRecursively();
}

ZelvoJobOutcome ZelvoArchiveWalk::withEntries (ZelvoJobOutcome outcome,
                                               const std::vector<ZelvoJobOutcome::EntryFailure>& failures)
{
    outcome.entryFailures = failures;
    return outcome;
}

ZelvoJobOutcome ZelvoArchiveWalk::finishWalk (const File& archive, const ZelvoExtractionFolder& extraction,
                                              int entries, const std::vector<ZelvoJobOutcome::EntryFailure>& failures)
{
    const auto packedInto = closeOutputArchive();
    status.clear();

    if (entries == 0)
        return { ZelvoJobOutcome::skipped, archive, {}, "holds no entries, or is no ZIP archive" };

    if (packingFailure.isNotEmpty())
    {
        auto all = failures;
        all.push_back ({ ZelvoOutputArchive::destinationFor (archive).getFileName(), packingFailure });
        return withEntries ({ ZelvoJobOutcome::failed, archive, extraction.getFolder(), packingFailure }, all);
    }

    if (! failures.empty())
        return withEntries ({ ZelvoJobOutcome::failed, archive, extraction.getFolder(),
                              String ((int) failures.size()) + " of " + String (entries) + " entries not written" },
                            failures);

    return { ZelvoJobOutcome::converted, archive, extraction.getFolder(), {}, packedInto };
}

ZelvoArchiveWalk::EntryResult ZelvoArchiveWalk::handleEntry (ZipFile& zip, const ZelvoZipDirectory& directory, int index,
                                                             const String& name, const File& archive,
                                                             const ZelvoExtractionFolder& extraction)
{
    using Kind = EntryResult::Kind;
    ZelvoLog::write ("entry: " + name);
    ZelvoLog::write ("entry is valid");

    std::unique_ptr<InputStream> in (zip.createStreamForEntry (index));
    status.setItemName (name);
    const auto* stored = directory.getEntry (index);

    if (in == nullptr || stored == nullptr)
        return { Kind::notWritten, "can't read the entry" };

    if (stored->isEncrypted())
        return { Kind::notWritten, "encrypted entry" };

    if (! stored->isStoredOrDeflated())
        return { Kind::notWritten, "compression method " + String (stored->method) + " is not supported" };

    if (stored->hasZip64Sizes())
        return { Kind::notWritten, "entry of 4 GiB or more, which Zelvo can't read" };

    if (ZelvoExtractionFolder::namesNoFile (name))
        return { Kind::notWritten, "its name holds no file name" };

    if (! extraction.fitsPathLimits (name))
        return { Kind::notWritten, "its name is longer than this system allows" };

    ZelvoLog::write ("in stream is valid");
    const auto placement = extraction.place (name, settings.getEncodeFormat());

    if (placement.kind == ZelvoExtractionFolder::EntryKind::ogg)
        ZelvoLog::write ("ogg()");
    else if (! ZelvoExtractionFolder::isAudio (placement.kind))
        ZelvoLog::write ("non-audio()");

    if (! placement.inside)
        return { Kind::notWritten, "its name leads outside " + extraction.getFolder().getFullPathName() };

    // Folders of the archive are made as they are met, and hold nothing to pack.
    if (placement.kind == ZelvoExtractionFolder::EntryKind::folder)
    {
        const bool made = extraction.createSubfolder (placement.target);
        ZelvoLog::write ("end one loop run");
        return made ? EntryResult {} : EntryResult { Kind::notWritten, "can't create the folder" };
    }

    if (placement.target.isDirectory())
        return { Kind::notWritten, ZelvoOutputFile::folderHasTargetName };

    if (const auto prepared = extraction.prepareFor (placement.target); prepared.failed())
        return { Kind::notWritten, prepared.getErrorMessage() };

    // Only a target the user agreed to replace is replaced: one that appears
    // meanwhile stays, as after the answer No.
    auto replace = ZelvoOutputFile::Replace::refused;

    if (placement.target.exists())
    {
        if (questions.confirmOverwrite (placement.target, worker) != ZelvoUserQuestions::yes)
            return { Kind::abandoned, {}, placement.target };

        replace = ZelvoOutputFile::Replace::allowed;
    }

    const auto written = writeEntry (*in, zip, index, name, *stored, placement, replace);

    if (written.outcome == ZelvoResult::Outcome::targetExists)
        return { Kind::abandoned, {}, placement.target };

    // Only what this entry wrote is packed, never an older file in its place.
    if (written.isCompleted() || written.keptPart())
        addToOutputArchive (archive, placement.target);

    in.reset();
    ZelvoLog::write ("end one loop run");

    if (written.isCompleted())
        return {};

    return { Kind::notWritten, written.reason };
}

ZelvoResult ZelvoArchiveWalk::writeEntry (InputStream& in, ZipFile& zip, int index, const String& name,
                                          const ZelvoZipDirectory::Entry& stored,
                                          const ZelvoExtractionFolder::Placement& placement,
                                          ZelvoOutputFile::Replace replace)
{
    const auto& entry = *zip.getEntry (index);
    ZelvoEntryCheck checked (in, stored.crc, stored.uncompressedSize);
    const auto damage = [&checked] { return checked.damage(); };

    if (! ZelvoExtractionFolder::isAudio (placement.kind))
        return ZelvoExtractionFolder::copy (checked, placement.target, replace, entry.uncompressedSize, damage,
                                            [this] { return worker.threadShouldExit(); });

    ZelvoLog::write ("convert: " + name);
    // The entry's tags are read through a stream of its own, opened again.
    const ZelvoTranscoder::TagSource tags { [&zip, index] { return std::unique_ptr<InputStream> (zip.createStreamForEntry (index)); },
                                            name };
    const auto converted = transcoder.convertStream (checked, placement.target, ZelvoExtractionFolder::conversionFor (placement.kind),
                                                     replace, tags, damage);

    // A decoder fails on the cut at the declared size before the check is asked.
    if (converted.isFailed() && checked.holdsMoreThanDeclared())
        return ZelvoResult::failed (checked.damage());

    return converted;
}

void ZelvoArchiveWalk::addToOutputArchive (const File& archive, const File& output)
{
    // Read for every entry: a change in the Options dialog applies from the next one.
    const auto action = settings.getOutputAction();

    if ((action != 0 && action != 2) || packingFailure.isNotEmpty())
        return;

    const auto destination = ZelvoOutputArchive::destinationFor (archive);

    String error;

    if (outputArchive == nullptr)
        outputArchive = ZelvoOutputArchive::create (destination, error);

    if (outputArchive == nullptr)
        packingFailure = "not packed: " + error;
    else if (const auto added = outputArchive->add (output, [this] { return worker.threadShouldExit(); });
             added != ZW_OK && added != ZW_ERR_STOPPED)   // a stopped add left the archive as it was
        packingFailure = "not packed: can't add " + output.getFileName()
                       + (added == ZW_ERR_WRITE ? " (the disk is full, or the file is 4 GiB or more)" : String());
}

File ZelvoArchiveWalk::closeOutputArchive()
{
    if (outputArchive == nullptr)
        return {};

    // A stopped walk packed only part of the archive: it never replaces a whole one.
    if (packingFailure.isNotEmpty() || (worker.threadShouldExit() && outputArchive->getDestination().exists()))
    {
        outputArchive.reset();
        return {};
    }

    String error;
    const auto placed = outputArchive->close (error);
    const auto destination = outputArchive->getDestination();
    outputArchive.reset();

    if (! placed)
        packingFailure = "not packed: " + error;

    return placed ? destination : File();
}
