#include "engine/archive/ZelvoArchiveWalk.h"

#include "engine/archive/ZelvoArchiveCheck.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoLog.h"

namespace
{
// Entries in flight for each thread of the run: enough small ones that a thread
// that ends one finds another waiting while the walk's own thread writes one,
// places one or packs; with two per thread, the other threads often found none.
const size_t entriesPerThread = 8;

// The writer keeps up to 4 MiB of an entry's compressed data in memory. The
// entries in flight keep no more than two such entries per thread would: large
// ones are in flight two per thread, small ones as many as fit.
const int64 writerMemoryBytes = (int64) 4 << 20;
const int64 heldPerThread = 2 * writerMemoryBytes;

// What an entry's compressed data may keep in memory until it is packed: a
// copied file's, about its own size; a converted file's size is not known ahead.
int64 mostHeld (const ZelvoZipEntry& entry, ZelvoExtractionFolder::EntryKind kind)
{
    if (ZelvoExtractionFolder::isAudio (kind) || entry.uncompressedSize < 0)
        return writerMemoryBytes;

    return jmin (writerMemoryBytes, entry.uncompressedSize);
}

bool overlaps (const File& a, const File& b)
{
    return a == b || a.isAChildOf (b) || b.isAChildOf (a);
}
} // namespace

ZelvoArchiveWalk::ZelvoArchiveWalk (Thread& w, const ZelvoConversionSettings& s, ZelvoUserQuestions& q,
                                    ZelvoTranscoder& t, ZelvoStatusText& st, ZelvoSideTasks* side)
    : worker (w), settings (s), questions (q), transcoder (t), status (st), tasks (side)
{
}

ZelvoArchiveWalk::~ZelvoArchiveWalk()
{
    // Entries are still in flight only when the walk was left by an exception. Each
    // is cancelled first, so that one not yet started writes nothing; those under
    // way keep the archive open until they end.
    for (auto& slot : window)
        if (slot->task != nullptr)
            slot->task->cancel();

    for (auto& slot : window)
        waitFor (*slot);
}

ZelvoJobOutcome ZelvoArchiveWalk::walk (const File& dropped)
{
    const auto outcome = walkEntries (dropped);
    folderSyncs.syncAll();
    return outcome;
}

ZelvoJobOutcome ZelvoArchiveWalk::walkEntries (const File& dropped)
{
    outputArchive.reset();
    packingFailure.clear();
    packingNote.clear();
    failures.clear();
    notWritten = 0;
    abandonedAt.reset();
    archive = dropped;
    walkLog = ZelvoLog::current();
    status.setArchiveName (archive.getFullPathName());
    const ZelvoExtractionFolder extraction (archive);
    folder = extraction.getFolder();
    const bool folderExisted = ZelvoPaths::exists (folder);
    auto opened = ZelvoZipArchive::open (archive);

    // A file that is no ZIP archive reads as one without entries.
    if (opened.kind == ZelvoZipArchive::Opening::notAnArchive)
        return finishWalk (extraction, 0);

    if (opened.kind == ZelvoZipArchive::Opening::unreadable)
        return { ZelvoJobOutcome::failed, archive, {}, opened.reason };

    const auto zip = opened.archive;

    if (const auto refusal = ZelvoArchiveCheck::refusal (archive, *zip); refusal.isNotEmpty())
        return { ZelvoJobOutcome::failed, archive, {}, refusal };

    filesToPack = 0;

    for (int64 i = 0; i < zip->getNumEntries(); ++i)
        if (ZelvoExtractionFolder::kindOf (zip->getEntry (i).name) != ZelvoExtractionFolder::EntryKind::folder)
            ++filesToPack;

    bool stoppedEarly = false;

    for (int64 i = 0; i < zip->getNumEntries(); ++i)
    {
        if (worker.threadShouldExit())
        {
            stoppedEarly = true;
            break;
        }

        if (! placeEntry (zip, zip->getEntry (i), extraction))
            break;
    }

    collect (window.size());

    if (abandonedAt.has_value())
    {
        closeOutputArchive();
        return withEntries (ZelvoJobOutcome::keptExisting (archive, *abandonedAt));
    }

    if (! stoppedEarly && ! folderExisted && notWritten > 0)
        extraction.removeIfFoldersAlone();

    // The last entries' packing may have been cut short.
    if (stoppedEarly || worker.threadShouldExit())
    {
        closeOutputArchive();
        return withEntries ({ ZelvoJobOutcome::stopped, archive, folder, "stopped" });
    }

    return finishWalk (extraction, zip->getNumEntries());
}

ZelvoJobOutcome ZelvoArchiveWalk::withEntries (ZelvoJobOutcome outcome) const
{
    outcome.entryFailures = failures;
    outcome.packingNote = packingNote;
    return outcome;
}

ZelvoJobOutcome ZelvoArchiveWalk::finishWalk (const ZelvoExtractionFolder& extraction, int64 entries)
{
    const auto packedInto = closeOutputArchive();
    status.clear();

    if (entries == 0)
        return { ZelvoJobOutcome::skipped, archive, {}, "holds no entries, or is no ZIP archive" };

    if (packingFailure.isNotEmpty())
    {
        failures.push_back ({ ZelvoOutputArchive::destinationFor (archive).getFileName(), packingFailure });
        return withEntries ({ ZelvoJobOutcome::failed, archive, extraction.getFolder(), packingFailure });
    }

    if (notWritten > 0)
        return withEntries ({ ZelvoJobOutcome::failed, archive, extraction.getFolder(),
                              String (notWritten) + " of " + String (entries) + " entries not written" });

    if (! failures.empty())
        return withEntries ({ ZelvoJobOutcome::convertedTagsLeftOut, archive, extraction.getFolder(),
                              "converted, not all tags carried in " + String ((int) failures.size()) + " of "
                                  + String (entries) + " entries", packedInto });

    return withEntries ({ ZelvoJobOutcome::converted, archive, extraction.getFolder(), {}, packedInto });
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

bool ZelvoArchiveWalk::placeEntry (const std::shared_ptr<ZelvoZipArchive>& zip, const ZelvoZipEntry& entry,
                                   const ZelvoExtractionFolder& extraction)
{
    window.push_back (std::make_unique<Slot>());
    auto& slot = *window.back();
    slot.name = entry.name;

    {
        const ZelvoLog::Capture capture (&slot.log);
        slot.result = place (zip, entry, extraction, slot);
    }

    // Read now: the slot may be ended and gone below.
    const bool goesOn = slot.result.kind != EntryResult::Kind::abandoned;

    if (slot.task != nullptr)
        post (slot);

    collectWritten();
    makeRoomForNext();
    return goesOn && ! abandonedAt.has_value();
}

void ZelvoArchiveWalk::makeRoomForNext()
{
    const auto threads = tasks != nullptr ? tasks->getThreads() : 1;
    const auto mostEntries = entriesPerThread * (size_t) threads;
    const auto mostBytes = heldPerThread * threads;
    const auto heldBy = [this]
    {
        int64 bytes = 0;

        for (auto& slot : window)
            bytes += slot->held;

        return bytes;
    };

    // Room for the next entry at its largest.
    while (! window.empty() && (window.size() >= mostEntries || heldBy() + writerMemoryBytes > mostBytes))
        collect (1);
}

ZelvoArchiveWalk::EntryResult ZelvoArchiveWalk::place (const std::shared_ptr<ZelvoZipArchive>& zip, const ZelvoZipEntry& entry,
                                                       const ZelvoExtractionFolder& extraction, Slot& slot)
{
    using Kind = EntryResult::Kind;
    const auto& name = entry.name;
    ZelvoLog::write ("entry: " + name);
    ZelvoLog::write ("entry is valid");
    status.setItemName (name);

    if (const auto refusal = entryRefusal (*zip, entry, extraction); refusal.isNotEmpty())
        return { Kind::notWritten, refusal };

    // Read on the thread that writes the entry.
    if (zip->openEntry (entry) == nullptr)
        return { Kind::notWritten, "can't read the entry" };

    ZelvoLog::write ("in stream is valid");
    const auto placement = extraction.place (name, settings.getEncodeFormat());

    if (placement.kind == ZelvoExtractionFolder::EntryKind::ogg)
        ZelvoLog::write ("ogg()");
    else if (! ZelvoExtractionFolder::isAudio (placement.kind))
        ZelvoLog::write ("non-audio()");

    if (! placement.inside)
        return { Kind::notWritten, "its name leads outside " + folder.getFullPathName() };

    // What an earlier entry writes decides what this one finds there.
    collectWriting (placement.target);

    if (abandonedAt.has_value())
        return {};

    // Folders of the archive are made as they are met, and hold nothing to pack.
    if (placement.kind == ZelvoExtractionFolder::EntryKind::folder)
    {
        const bool made = extraction.createSubfolder (placement.target);
        ZelvoLog::write ("end one loop run");
        return made ? EntryResult {} : EntryResult { Kind::notWritten, "can't create the folder" };
    }

    if (ZelvoPaths::isDirectory (placement.target))
        return { Kind::notWritten, ZelvoOutputFile::folderHasTargetName };

    if (const auto prepared = extraction.prepareFor (placement.target); prepared.failed())
        return { Kind::notWritten, prepared.getErrorMessage() };

    // Only a target the user agreed to replace is replaced: one that appears
    // meanwhile stays, as after the answer No.
    auto replace = ZelvoOutputFile::Replace::refused;

    if (ZelvoPaths::exists (placement.target))
    {
        if (questions.confirmOverwrite (placement.target, worker) != ZelvoUserQuestions::yes)
            return { Kind::abandoned, {}, placement.target };

        replace = ZelvoOutputFile::Replace::allowed;
    }

    const auto spillFolder = packs() ? ZelvoOutputArchive::destinationFor (archive).getParentDirectory() : File();
    slot.held = spillFolder != File() ? mostHeld (entry, placement.kind) : 0;
    slot.task = std::make_unique<ZelvoEntryTask> (ZelvoEntryTask::Work { zip, entry, placement, replace, spillFolder, &folderSyncs });
    return {};
}

void ZelvoArchiveWalk::post (Slot& slot)
{
    auto run = [this, &slot] (ZelvoTranscoder& t, Thread& thread)
    {
        const ZelvoLog::Capture capture (&slot.log);
        slot.task->run (t, thread);
    };

    if (tasks == nullptr)
        run (transcoder, worker);
    else
        tasks->post (run);
}

void ZelvoArchiveWalk::waitFor (Slot& slot)
{
    if (slot.task != nullptr && ! slot.task->isDone())
        tasks->helpUntil ([&slot] { return slot.task->isDone(); });
}

void ZelvoArchiveWalk::collect (size_t count)
{
    for (; count > 0 && ! window.empty(); --count)
    {
        auto& slot = *window.front();
        waitFor (slot);

        // Nothing after the entry that ended the walk counts, as if never reached.
        if (! abandonedAt.has_value())
            finishEntry (slot);

        window.pop_front();
    }
}

void ZelvoArchiveWalk::collectWritten()
{
    while (! window.empty() && (window.front()->task == nullptr || window.front()->task->isDone()))
        collect (1);
}

void ZelvoArchiveWalk::collectWriting (const File& target)
{
    size_t through = 0;

    for (size_t i = 0; i < window.size(); ++i)
        if (auto& task = window[i]->task; task != nullptr && overlaps (task->getTarget(), target))
            through = i + 1;

    collect (through);
}

void ZelvoArchiveWalk::finishEntry (Slot& slot)
{
    // Also where a later entry waits for this one, while its own lines are captured.
    const ZelvoLog::Capture capture (walkLog);
    ZelvoLog::writeAll (slot.log.takeHeld());
    const auto result = slot.task != nullptr ? resultOf (*slot.task) : slot.result;

    if (result.kind == EntryResult::Kind::notWritten || result.kind == EntryResult::Kind::tagsLeftOut)
        failures.push_back ({ slot.name, result.reason });

    if (result.kind == EntryResult::Kind::notWritten)
        ++notWritten;

    if (result.kind != EntryResult::Kind::abandoned)
        return;

    abandonedAt = result.keptTarget;

    for (auto& later : window)
        if (later->task != nullptr)
            later->task->cancel();
}

ZelvoArchiveWalk::EntryResult ZelvoArchiveWalk::resultOf (ZelvoEntryTask& task)
{
    const auto& written = task.getWritten();

    if (written.outcome == ZelvoResult::Outcome::targetExists)
        return { EntryResult::Kind::abandoned, {}, task.getTarget() };

    addToOutputArchive (task);

    if (written.outcome == ZelvoResult::Outcome::completedTagsLeftOut)
        return { EntryResult::Kind::tagsLeftOut, written.reason };

    if (written.isCompleted())
        return {};

    return { EntryResult::Kind::notWritten, written.reason };
}

bool ZelvoArchiveWalk::packs() const
{
    // Read for every entry: a change in the Options dialog applies from the next one.
    const auto action = settings.getOutputAction();
    return action == 0 || action == 2;
}

void ZelvoArchiveWalk::addToOutputArchive (ZelvoEntryTask& task)
{
    const auto compressed = task.getPacking();

    if (! compressed.has_value() || packingFailure.isNotEmpty())
        return;

    String error;

    if (outputArchive == nullptr)
        outputArchive = ZelvoOutputArchive::create (ZelvoOutputArchive::destinationFor (archive), error);

    if (outputArchive == nullptr)
    {
        packingFailure = "not packed: " + error;
        return;
    }

    const auto& output = task.getTarget();
    const auto added = *compressed != ZW_OK ? *compressed
                                            : outputArchive->add (task.getPrepared(), output, output.getRelativePathFrom (folder),
                                                                  [this] { return worker.threadShouldExit(); });

    // A stopped add left the archive as it was.
    if (added != ZW_OK && added != ZW_ERR_STOPPED)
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

File ZelvoArchiveWalk::closeOutputArchive()
{
    const auto open = std::move (outputArchive);   // one that is not put in place goes with it

    if ((open == nullptr && ! packs()) || packingFailure.isNotEmpty())
        return {};

    const auto destination = ZelvoOutputArchive::destinationFor (archive);
    const auto missing = filesToPack - (open != nullptr ? open->getEntries() : 0);

    if (missing > 0 && ZelvoPaths::exists (destination))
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
