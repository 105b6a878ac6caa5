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
    outputArchive.reset();
    packingFailure.clear();
    packingNote.clear();
    status.setArchiveName (archive.getFullPathName());
    const ZelvoExtractionFolder extraction (archive);
    const bool folderExisted = extraction.getFolder().exists();
    auto opened = ZelvoZipArchive::open (archive);
    std::vector<ZelvoJobOutcome::EntryFailure> failures;
    int64 notWritten = 0;

    // A file that is no ZIP archive reads as one without entries.
    if (opened.kind == ZelvoZipArchive::Opening::notAnArchive)
        return finishWalk (archive, extraction, 0, failures, 0);

    if (opened.kind == ZelvoZipArchive::Opening::unreadable)
        return { ZelvoJobOutcome::failed, archive, {}, opened.reason };

    auto& zip = *opened.archive;

    if (const auto refusal = ZelvoArchiveCheck::refusal (archive, zip); refusal.isNotEmpty())
        return { ZelvoJobOutcome::failed, archive, {}, refusal };

    filesToPack = 0;

    for (int64 i = 0; i < zip.getNumEntries(); ++i)
        if (ZelvoExtractionFolder::kindOf (zip.getEntry (i).name) != ZelvoExtractionFolder::EntryKind::folder)
            ++filesToPack;

    const auto stopped = [&]
    {
        closeOutputArchive (archive);
        return withEntries ({ ZelvoJobOutcome::stopped, archive, extraction.getFolder(), "stopped" }, failures);
    };

    for (int64 i = 0; i < zip.getNumEntries(); ++i)
    {
        if (worker.threadShouldExit())
            return stopped();

        const auto entry = zip.getEntry (i);
        const auto result = handleEntry (zip, entry, archive, extraction);

        if (result.kind == EntryResult::Kind::abandoned)
        {
            closeOutputArchive (archive);
            return withEntries (ZelvoJobOutcome::keptExisting (archive, result.keptTarget), failures);
        }

        if (result.kind != EntryResult::Kind::handled)
            failures.push_back ({ entry.name, result.reason });

        if (result.kind == EntryResult::Kind::notWritten)
            ++notWritten;
    }

    if (! folderExisted && notWritten > 0)
        removeIfNothingWritten (extraction.getFolder());

    // The last entry's packing may have been cut short.
    if (worker.threadShouldExit())
        return stopped();

    return finishWalk (archive, extraction, zip.getNumEntries(), failures, notWritten);
}

void ZelvoArchiveWalk::removeIfNothingWritten (const File& folder)
{
    // Folders alone, made for entries that then failed, hold nothing worth keeping.
    if (folder.isDirectory() && folder.findChildFiles (File::findFiles, true, "*", File::FollowSymlinks::no).isEmpty())
        folder.deleteRecursively();
}

ZelvoJobOutcome ZelvoArchiveWalk::withEntries (ZelvoJobOutcome outcome,
                                               const std::vector<ZelvoJobOutcome::EntryFailure>& failures) const
{
    outcome.entryFailures = failures;
    outcome.packingNote = packingNote;
    return outcome;
}

ZelvoJobOutcome ZelvoArchiveWalk::finishWalk (const File& archive, const ZelvoExtractionFolder& extraction,
                                              int64 entries, const std::vector<ZelvoJobOutcome::EntryFailure>& failures,
                                              int64 notWritten)
{
    const auto packedInto = closeOutputArchive (archive);
    status.clear();

    if (entries == 0)
        return { ZelvoJobOutcome::skipped, archive, {}, "holds no entries, or is no ZIP archive" };

    if (packingFailure.isNotEmpty())
    {
        auto all = failures;
        all.push_back ({ ZelvoOutputArchive::destinationFor (archive).getFileName(), packingFailure });
        return withEntries ({ ZelvoJobOutcome::failed, archive, extraction.getFolder(), packingFailure }, all);
    }

    if (notWritten > 0)
        return withEntries ({ ZelvoJobOutcome::failed, archive, extraction.getFolder(),
                              String (notWritten) + " of " + String (entries) + " entries not written" },
                            failures);

    if (! failures.empty())
        return withEntries ({ ZelvoJobOutcome::convertedTagsLeftOut, archive, extraction.getFolder(),
                              "converted, not all tags carried in " + String ((int) failures.size()) + " of "
                                  + String (entries) + " entries", packedInto },
                            failures);

    return withEntries ({ ZelvoJobOutcome::converted, archive, extraction.getFolder(), {}, packedInto }, failures);
}

String ZelvoArchiveWalk::entryRefusal (ZelvoZipArchive& zip, const ZelvoZipEntry& entry,
                                       const ZelvoExtractionFolder& extraction)
{
    const auto header = zip.readLocalHeader (entry);

    if (! header || ! header->agreesWith (entry))
        return "the entry's two headers disagree";

    if (entry.encrypted)
        return "encrypted entry";

    if (! ZelvoZipArchive::canUnpack (entry.method))
        return "compression method " + String (entry.method) + " is not supported";

    if (ZelvoExtractionFolder::namesNoFile (entry.name))
        return "its name holds no file name";

    if (! extraction.fitsPathLimits (entry.name))
        return "its name is longer than this system allows";

    return {};
}

ZelvoArchiveWalk::EntryResult ZelvoArchiveWalk::handleEntry (ZelvoZipArchive& zip, const ZelvoZipEntry& entry,
                                                             const File& archive, const ZelvoExtractionFolder& extraction)
{
    using Kind = EntryResult::Kind;
    const auto& name = entry.name;
    ZelvoLog::write ("entry: " + name);
    ZelvoLog::write ("entry is valid");
    status.setItemName (name);

    if (const auto refusal = entryRefusal (zip, entry, extraction); refusal.isNotEmpty())
        return { Kind::notWritten, refusal };

    auto in = zip.openEntry (entry);

    if (in == nullptr)
        return { Kind::notWritten, "can't read the entry" };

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

    const auto written = writeEntry (*in, zip, entry, placement, replace);

    if (written.outcome == ZelvoResult::Outcome::targetExists)
        return { Kind::abandoned, {}, placement.target };

    // Only what this entry wrote is packed, never an older file in its place.
    if (written.isCompleted() || written.keptPart())
        addToOutputArchive (archive, placement.target, extraction);

    in.reset();
    ZelvoLog::write ("end one loop run");

    if (written.outcome == ZelvoResult::Outcome::completedTagsLeftOut)
        return { Kind::tagsLeftOut, written.reason };

    if (written.isCompleted())
        return {};

    return { Kind::notWritten, written.reason };
}

ZelvoResult ZelvoArchiveWalk::writeEntry (InputStream& in, const ZelvoZipArchive& zip, const ZelvoZipEntry& entry,
                                          const ZelvoExtractionFolder::Placement& placement,
                                          ZelvoOutputFile::Replace replace)
{
    ZelvoEntryCheck checked (in, entry.crc, entry.uncompressedSize);
    const auto damage = [&checked] { return checked.damage(); };

    if (! ZelvoExtractionFolder::isAudio (placement.kind))
        return ZelvoExtractionFolder::copy (checked, placement.target, replace, entry.uncompressedSize, damage,
                                            [this] { return worker.threadShouldExit(); });

    ZelvoLog::write ("convert: " + entry.name);
    // The entry's tags are read through a stream of its own, opened again.
    const ZelvoTranscoder::TagSource tags { [&zip, &entry] { return zip.openEntry (entry); }, entry.name };
    const auto converted = transcoder.convertStream (checked, placement.target, ZelvoExtractionFolder::conversionFor (placement.kind),
                                                     replace, tags, damage);

    // A decoder fails on the cut at the declared size before the check is asked.
    if (converted.isFailed() && checked.holdsMoreThanDeclared())
        return ZelvoResult::failed (checked.damage());

    return converted;
}

bool ZelvoArchiveWalk::packs() const
{
    // Read for every entry: a change in the Options dialog applies from the next one.
    const auto action = settings.getOutputAction();
    return action == 0 || action == 2;
}

void ZelvoArchiveWalk::addToOutputArchive (const File& archive, const File& output, const ZelvoExtractionFolder& extraction)
{
    if (! packs() || packingFailure.isNotEmpty())
        return;

    const auto destination = ZelvoOutputArchive::destinationFor (archive);

    String error;

    if (outputArchive == nullptr)
        outputArchive = ZelvoOutputArchive::create (destination, error);

    if (outputArchive == nullptr)
        packingFailure = "not packed: " + error;
    else if (const auto added = outputArchive->add (output, output.getRelativePathFrom (extraction.getFolder()),
                                                    [this] { return worker.threadShouldExit(); });
             added != ZW_OK && added != ZW_ERR_STOPPED)   // a stopped add left the archive as it was
        packingFailure = "not packed: can't add " + output.getFileName()
                       + (added == ZW_ERR_WRITE ? " (the disk is full, or memory is short)" : String());
}

namespace
{
String entriesNotPacked (int missing, int all)
{
    return String (missing) + " of " + String (all) + " entries " + (missing == 1 ? "was" : "were") + " not packed";
}
} // namespace

File ZelvoArchiveWalk::closeOutputArchive (const File& archive)
{
    const auto open = std::move (outputArchive);   // one that is not put in place goes with it

    if ((open == nullptr && ! packs()) || packingFailure.isNotEmpty())
        return {};

    const auto destination = ZelvoOutputArchive::destinationFor (archive);
    const auto missing = filesToPack - (open != nullptr ? open->getEntries() : 0);

    if (missing > 0 && destination.exists())
    {
        packingNote = destination.getFileName() + " kept as it was: " + entriesNotPacked (missing, filesToPack);
        return {};
    }

    // A stopped walk's part stands only where the front end keeps what a stop leaves.
    if (open == nullptr || (worker.threadShouldExit() && ! settings.getKeepStoppedPart()))
        return {};

    if (String error; ! open->close (error))
    {
        packingFailure = "not packed: " + error;
        return {};
    }

    if (missing > 0)
        packingNote = destination.getFileName() + " is partial: " + entriesNotPacked (missing, filesToPack);

    return destination;
}
