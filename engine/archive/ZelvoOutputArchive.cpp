/*
 * Packs output files into a zip that is written on the descriptor of a ZelvoOutputFile. Creation
 * opens the file and then the zip writer on it, each add picks a free name and packs one file, and
 * closing finishes the writer before the file is committed. The set of packed names is what keeps
 * entry names apart. A null handle marks a closed archive, which refuses further adds and a second
 * close. Preparing a file ahead touches none of this state; its entry name is settled only when it
 * is added.
 */
#include "engine/archive/ZelvoOutputArchive.h"

#include "engine/files/ZelvoPaths.h"

namespace
{
const char* const outputArchiveExtension = ".zelvo.zip";

// The zip writer hands back the address of the caller's std::function as an untyped pointer.
// Calling an empty one would throw, so askStop is passed only when the function is set.
int askStop (void* shouldStop)
{
    return (*static_cast<const std::function<bool()>*> (shouldStop))() ? 1 : 0;
}
} // namespace

File ZelvoOutputArchive::destinationFor (const File& droppedArchive)
{
    return ZelvoPaths::withExtension (droppedArchive, outputArchiveExtension);
}

std::unique_ptr<ZelvoOutputArchive> ZelvoOutputArchive::create (const File& destination, String& error)
{
    auto file = std::make_unique<ZelvoOutputFile> (destination);

    if (! file->isOpen())
    {
        error = file->getError();
        return nullptr;
    }

    auto handle = ZipWriterCreateOnDescriptor (file->getDescriptor());

    if (handle == nullptr)
    {
        error = "can't create " + destination.getFullPathName() + ": not enough memory";
        return nullptr;
    }

    return std::unique_ptr<ZelvoOutputArchive> (new ZelvoOutputArchive (destination, std::move (file), handle));
}

ZelvoOutputArchive::ZelvoOutputArchive (const File& d, std::unique_ptr<ZelvoOutputFile> f, ZipWriterHandle h)
    : destination (d), file (std::move (f)), handle (h)
{
}

ZelvoOutputArchive::~ZelvoOutputArchive()
{
    // This body runs before the members are destroyed, so `file` still exists while the writer
    // closes. After close the handle is null, and the writer isn't closed twice.
    if (handle != nullptr)
        ZipWriterClose (handle);   // the file goes with `file`
}

String ZelvoOutputArchive::freeName (const File& output, const String& pathInFolder) const
{
    // If a/song.flac was packed as song.flac, b/song.flac comes in under its path, b/song.flac.
    if (names.count (output.getFileName()) == 0)
        return output.getFileName();

    if (names.count (pathInFolder) == 0)
        return pathInFolder;

    // Only a file at the top of the folder can meet a name taken by a flattened one.
    const auto dot = pathInFolder.lastIndexOfChar ('.');
    // A dot counts only behind the last slash. For a/b.ogg the split gives "a/b (2).ogg"; in
    // v1.2/readme the last dot is at 2 and the slash at 4, so the number goes to the end,
    // "v1.2/readme (2)".
    const auto split = dot > pathInFolder.lastIndexOfChar ('/') ? dot : pathInFolder.length();
    const auto stem = pathInFolder.substring (0, split);
    const auto extension = pathInFolder.substring (split);

    for (int n = 2;; ++n)
        if (const auto name = stem + " (" + String (n) + ")" + extension; names.count (name) == 0)
            return name;
}

ZipWriterResult ZelvoOutputArchive::add (const File& output, const String& pathInFolder,
                                         const std::function<bool()>& shouldStop)
{
    return add (nullptr, output, pathInFolder, shouldStop);
}

ZelvoOutputArchive::Prepared ZelvoOutputArchive::prepare (const File& output, const File& spillFolder,
                                                          const std::function<bool()>& shouldStop, ZipWriterResult& result)
{
    ZipWriterPreparedEntry entry = nullptr;
    result = ZipWriterPrepareEntry (output.getFileName().toRawUTF8(), ZelvoPaths::native (output).c_str(),
                                    ZelvoPaths::native (spillFolder).c_str(), shouldStop ? askStop : nullptr,
                                    const_cast<std::function<bool()>*> (&shouldStop), &entry);
    // The deleter travels with the pointer and isn't run for a null one, so a failed preparation
    // is an empty Prepared and its cause is in `result`.
    return { entry, ZipWriterFreePreparedEntry };
}

ZipWriterResult ZelvoOutputArchive::add (ZipWriterPreparedEntry prepared, const File& output, const String& pathInFolder,
                                         const std::function<bool()>& shouldStop)
{
    if (handle == nullptr)
        return ZW_ERR_ARGS;

    const auto name = freeName (output, pathInFolder);
    // Without a prepared entry this starts from the same code a refused one gives, so both take
    // the path that compresses the file here.
    auto added = prepared != nullptr ? ZipWriterAddPreparedAs (handle, prepared, name.toRawUTF8()) : ZW_ERR_ARGS;

    // Also where the name decided now chooses another method than the file name did
    // (its end cut off by the length limit): the file is then compressed here.
    if (added == ZW_ERR_ARGS)
        added = ZipWriterAddFileStoppable (handle, name.toRawUTF8(), ZelvoPaths::native (output).c_str(),
                                           shouldStop ? askStop : nullptr, const_cast<std::function<bool()>*> (&shouldStop));

    // Recorded only after success: a failed or stopped add leaves the name free, and getEntries
    // counts packed files alone.
    if (added == ZW_OK)
        names.insert (name);

    return added;
}

bool ZelvoOutputArchive::close (String& error)
{
    if (handle == nullptr)
        return false;

    const auto result = ZipWriterClose (handle);
    // Cleared before the result is looked at, because the writer is closed whatever the result,
    // and the destructor would otherwise close it again.
    handle = nullptr;

    // The file goes with `file`.
    if (result != ZW_OK)
    {
        error = "can't write " + destination.getFullPathName() + " (the disk is full, or it is too large)";
        return false;
    }

    // An older archive was chosen to be replaced when the archive was dropped.
    if (file->commit (ZelvoOutputFile::Replace::allowed) == ZelvoOutputFile::Commit::placed)
        return true;

    error = file->getError();
    return false;
}
