#include "engine/archive/ZelvoOutputArchive.h"

#include "engine/files/ZelvoPaths.h"

namespace
{
const char* const outputArchiveExtension = ".zelvo.zip";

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
    if (handle != nullptr)
        ZipWriterClose (handle);   // the file goes with `file`
}

ZipWriterResult ZelvoOutputArchive::add (const File& output, const std::function<bool()>& shouldStop)
{
    if (handle == nullptr)
        return ZW_ERR_ARGS;

    return ZipWriterAddFileStoppable (handle, output.getFileName().toRawUTF8(), output.getFullPathName().toRawUTF8(),
                                      shouldStop ? askStop : nullptr, const_cast<std::function<bool()>*> (&shouldStop));
}

bool ZelvoOutputArchive::close (String& error)
{
    if (handle == nullptr)
        return false;

    const auto result = ZipWriterClose (handle);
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
