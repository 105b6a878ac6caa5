#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "engine/run/ZelvoConversionSettings.h"
#include "engine/archive/ZelvoEntryTask.h"
#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/run/ZelvoJobOutcome.h"
#include "engine/run/ZelvoLogBlock.h"
#include "engine/archive/ZelvoOutputArchive.h"
#include "engine/run/ZelvoStatusText.h"
#include "engine/audio/ZelvoTranscoder.h"
#include "engine/run/ZelvoSideTasks.h"
#include "engine/run/ZelvoUserQuestions.h"
#include "engine/archive/ZelvoZipArchive.h"
#include "engine/files/ZelvoFolderSyncs.h"

using namespace juce;

// Unpacks one dropped archive into the folder beside it: audio entries are
// converted, all others copied, and each result is packed into the output
// archive when the output action asks for it. The walk runs on the input's
// thread, in the archive's order: it asks the questions, makes the folders and
// hands each entry to the run's side tasks, which write and compress entries on
// every thread of the run; it then logs and packs each entry in the archive's
// order, so that the folder, the output archive and the log are those of one
// thread.
class ZelvoArchiveWalk
{
public:
    // Without side tasks, every entry is written on the walk's own thread.
    ZelvoArchiveWalk (Thread& worker, const ZelvoConversionSettings& settings, ZelvoUserQuestions& questions,
                      ZelvoTranscoder& transcoder, ZelvoStatusText& status, ZelvoSideTasks* tasks = nullptr);
    // Waits for the entries still being written, as after an exception.
    ~ZelvoArchiveWalk();

    // How the archive as a whole ended: converted when every entry was written.
    // The names of the files it put in place are on the disk when it returns.
    ZelvoJobOutcome walk (const File& archive);

private:
    // How one entry ended: why it was not written, or the existing target that was
    // kept when the walk was abandoned.
    struct EntryResult
    {
        enum class Kind { handled, tagsLeftOut, notWritten, abandoned };

        Kind kind = Kind::handled;
        String reason;
        File keptTarget;
    };

    // One entry from its place in the walk until it is logged and packed in order.
    struct Slot
    {
        String name;
        ZelvoLogBlock log;
        EntryResult result;                      // when there is no task
        std::unique_ptr<ZelvoEntryTask> task;    // an entry to write
        int64 held = 0;                          // the most of its packing it keeps in memory
    };

    // walk() but for the folders' syncs.
    ZelvoJobOutcome walkEntries (const File& archive);
    // Places the entry and hands it on when there is something to write; false
    // once the walk goes no further.
    bool placeEntry (const std::shared_ptr<ZelvoZipArchive>& zip, const ZelvoZipEntry& entry,
                     const ZelvoExtractionFolder& extraction);
    EntryResult place (const std::shared_ptr<ZelvoZipArchive>& zip, const ZelvoZipEntry& entry,
                       const ZelvoExtractionFolder& extraction, Slot& slot);
    // Why the entry can't be unpacked as it stands, or empty when it can.
    static String entryRefusal (ZelvoZipArchive& zip, const ZelvoZipEntry& entry, const ZelvoExtractionFolder& extraction);
    void post (Slot& slot);
    void waitFor (Slot& slot);
    // Ends the first `count` entries of the window, in order, waiting for each.
    void collect (size_t count);
    // Ends the entries at the front of the window that are written.
    void collectWritten();
    // Ends entries in order until the window has room for one more (see entriesPerThread).
    void makeRoomForNext();
    // Ends the entries still in flight that write the target or a path through it.
    void collectWriting (const File& target);
    void finishEntry (Slot& slot);
    EntryResult resultOf (ZelvoEntryTask& task);
    void addToOutputArchive (ZelvoEntryTask& task);
    bool packs() const;
    // Returns the archive's final name when it was put in place, or none. One
    // that lacks an entry never replaces an older one; without an older one it
    // is put in place, and packingNote says that it is partial.
    File closeOutputArchive();
    ZelvoJobOutcome finishWalk (const ZelvoExtractionFolder& extraction, int64 entries);
    ZelvoJobOutcome withEntries (ZelvoJobOutcome outcome) const;

    Thread& worker;
    const ZelvoConversionSettings& settings;
    ZelvoUserQuestions& questions;
    ZelvoTranscoder& transcoder;
    ZelvoStatusText& status;
    ZelvoSideTasks* const tasks;
    // The folders the entries' files took their names in, synced once each at the end.
    ZelvoFolderSyncs folderSyncs;
    // Only while an archive is walked:
    std::unique_ptr<ZelvoOutputArchive> outputArchive;
    std::deque<std::unique_ptr<Slot>> window;   // placed, not yet ended, in the archive's order
    File archive, folder;                       // the dropped archive and its extraction folder
    ZelvoLogBlock* walkLog = nullptr;           // where the walk's thread writes, entries in order
    std::vector<ZelvoJobOutcome::EntryFailure> failures;   // entries not written, or without all their tags
    int64 notWritten = 0;
    std::optional<File> abandonedAt;            // the kept target that ended the walk
    String packingFailure;   // the first, for the archive being walked; none packs after it
    int filesToPack = 0;     // the archive's entries that are not folders
    String packingNote;      // for people: the output archive lacks entries

    JUCE_DECLARE_NON_COPYABLE (ZelvoArchiveWalk)
};
