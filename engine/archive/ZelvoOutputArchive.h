#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <set>

#include "engine/files/ZelvoOutputFile.h"
#include "zipwriter/ZipWriter.h"

using namespace juce;

// The archive that gathers the outputs of one dropped archive. It is written
// through a ZelvoOutputFile beside its destination and takes the destination's
// name only once it is complete and on the disk, so a crash or a killed process
// never leaves a broken archive where a good one was.
class ZelvoOutputArchive
{
public:
    // album.zip gives album.zelvo.zip beside it.
    static File destinationFor (const File& droppedArchive);

    // Null when the archive cannot be created; `error` then says why, naming
    // the destination and the system's reason.
    static std::unique_ptr<ZelvoOutputArchive> create (const File& destination, String& error);

    // An archive never closed is abandoned: its temporary file is removed, and
    // an older archive stays.
    ~ZelvoOutputArchive();

    // Packs the file under its file name alone, without any folder; a name
    // already packed is written with `pathInFolder` (the file's path under the
    // extraction folder) instead, so that no two entries share a name.
    // `shouldStop` is asked before each block read from the file; a stop
    // answers ZW_ERR_STOPPED and leaves the archive as it was before the add.
    ZipWriterResult add (const File& output, const String& pathInFolder, const std::function<bool()>& shouldStop = {});

    // A file compressed ahead for an archive, on any thread (see ZipWriterPrepareEntry).
    using Prepared = std::unique_ptr<ZipWriterPreparedEntryData, void (*) (ZipWriterPreparedEntry)>;

    // Compresses the file as add would, under its file name, keeping what passes
    // the writer's memory bound in a nameless file in `spillFolder`. Null with the
    // writer's result when it can't, ZW_ERR_STOPPED for a stop.
    static Prepared prepare (const File& output, const File& spillFolder, const std::function<bool()>& shouldStop,
                             ZipWriterResult& result);

    // As add, for a file prepared ahead: the name is decided now, so that the archive
    // is the one the adds in the same order write.
    ZipWriterResult add (ZipWriterPreparedEntry prepared, const File& output, const String& pathInFolder,
                         const std::function<bool()>& shouldStop = {});

    // How many files were packed so far.
    int getEntries() const noexcept  { return (int) names.size(); }

    // Completes the archive and puts it in place of any older one. An archive
    // that could not be completed is removed, and an older one stays; the
    // answer is then false, and `error` says why.
    bool close (String& error);

    const File& getDestination() const noexcept  { return destination; }

private:
    ZelvoOutputArchive (const File& destination, std::unique_ptr<ZelvoOutputFile> file, ZipWriterHandle handle);
    String freeName (const File& output, const String& pathInFolder) const;

    File destination;
    std::unique_ptr<ZelvoOutputFile> file;
    ZipWriterHandle handle;
    std::set<String> names;

    JUCE_DECLARE_NON_COPYABLE (ZelvoOutputArchive)
};
