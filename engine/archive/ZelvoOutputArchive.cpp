#include "engine/archive/ZelvoOutputArchive.h"

#include "engine/files/ZelvoPaths.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
const char* const outputArchiveExtension = ".zelvo.zip";

// The archive writer leaves its data to the system's cache: before the rename
// drops the older archive, the new one has to be on the disk.
bool makeDurable (const File& f)
{
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}

int askStop (void* shouldStop)
{
    return (*static_cast<const std::function<bool()>*> (shouldStop))() ? 1 : 0;
}
} // namespace

File ZelvoOutputArchive::destinationFor (const File& droppedArchive)
{
    return ZelvoPaths::withExtension (droppedArchive, outputArchiveExtension);
}

std::unique_ptr<ZelvoOutputArchive> ZelvoOutputArchive::create (const File& destination)
{
    auto temp = std::make_unique<ZelvoTempFile> (destination);
    auto handle = ZipWriterCreate (temp->getFile().getFullPathName().toRawUTF8());

    // The writer holds a lock of its own on the file while it writes it.
    if (handle == nullptr)
        return nullptr;

    return std::unique_ptr<ZelvoOutputArchive> (new ZelvoOutputArchive (destination, std::move (temp), handle));
}

ZelvoOutputArchive::ZelvoOutputArchive (const File& d, std::unique_ptr<ZelvoTempFile> t, ZipWriterHandle h)
    : destination (d), temp (std::move (t)), handle (h)
{
}

ZelvoOutputArchive::~ZelvoOutputArchive()
{
    if (handle != nullptr)
        ZipWriterClose (handle);   // the temporary file goes with `temp`
}

String ZelvoOutputArchive::freeName (const File& output, const String& pathInFolder) const
{
    if (names.count (output.getFileName()) == 0)
        return output.getFileName();

    if (names.count (pathInFolder) == 0)
        return pathInFolder;

    // Only a file at the top of the folder can meet a name taken by a flattened one.
    const auto dot = pathInFolder.lastIndexOfChar ('.');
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
    if (handle == nullptr)
        return ZW_ERR_ARGS;

    const auto name = freeName (output, pathInFolder);
    const auto added = ZipWriterAddFileStoppable (handle, name.toRawUTF8(), output.getFullPathName().toRawUTF8(),
                                                  shouldStop ? askStop : nullptr,
                                                  const_cast<std::function<bool()>*> (&shouldStop));

    if (added == ZW_OK)
        names.insert (name);

    return added;
}

bool ZelvoOutputArchive::close()
{
    if (handle == nullptr)
        return false;

    const auto result = ZipWriterClose (handle);
    handle = nullptr;

    if (result != ZW_OK)
        return false;   // the temporary file goes with `temp`

    if (destination.exists() && ! makeDurable (temp->getFile()))
        return false;

    return temp->replaceTarget();
}
