#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

#include "engine/archive/ZelvoEntryCheck.h"
#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/archive/ZelvoOutputArchive.h"
#include "engine/archive/ZelvoZipArchive.h"
#include "engine/archive/ZelvoZipEntry.h"
#include "engine/audio/ZelvoTranscoder.h"

using namespace juce;

// One entry of a dropped archive once the walk has placed it and settled its
// overwrite question: written into the extraction folder (converted or copied)
// and, when the walk packs, compressed for the output archive, on whichever
// thread of the run takes it. The walk reads how it ended in the archive's order.
class ZelvoEntryTask
{
public:
    struct Work
    {
        // Kept open by the task, whenever its walk ends.
        std::shared_ptr<const ZelvoZipArchive> archive;
        ZelvoZipEntry entry;
        ZelvoExtractionFolder::Placement placement;
        ZelvoOutputFile::Replace replace = ZelvoOutputFile::Replace::refused;
        File spillFolder;   // for the output archive's compression; none when nothing is packed
        ZelvoFolderSyncs* folderSyncs = nullptr;   // where the entry's folder is synced, the walk's
    };

    explicit ZelvoEntryTask (Work work);

    // Once, on any thread, with that thread's transcoder; `thread` is asked whether
    // to stop. Throws nothing: an exception fails the entry.
    void run (ZelvoTranscoder& transcoder, Thread& thread);
    // A task not yet run then ends at once, having written nothing.
    void cancel() noexcept  { cancelled = true; }
    bool isDone() const noexcept  { return done; }

    // The rest once done.
    const File& getTarget() const noexcept  { return work.placement.target; }
    const ZelvoResult& getWritten() const noexcept  { return written; }
    // How compressing the written file ended; none when it was not to be packed.
    std::optional<ZipWriterResult> getPacking() const noexcept  { return packing; }
    ZipWriterPreparedEntry getPrepared() const noexcept  { return prepared.get(); }

private:
    ZelvoResult writeAndPrepare (ZelvoTranscoder& transcoder, Thread& thread);
    ZelvoResult write (ZelvoZipEntryStream& in, ZelvoTranscoder& transcoder, Thread& thread);
    ZelvoResult copyOrConvert (ZelvoEntryCheck& checked, ZelvoTranscoder& transcoder, Thread& thread);

    const Work work;
    ZelvoResult written;
    std::optional<ZipWriterResult> packing;
    ZelvoOutputArchive::Prepared prepared { nullptr, ZipWriterFreePreparedEntry };
    std::atomic<bool> cancelled { false }, done { false };

    JUCE_DECLARE_NON_COPYABLE (ZelvoEntryTask)
};
