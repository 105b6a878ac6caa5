#include "engine/ZelvoTargetFile.h"

ZelvoTargetFile::ZelvoTargetFile (const File& t)
    : target (t), temp (t, TemporaryFile::useHiddenFile)
{
}

ZelvoTargetFile::~ZelvoTargetFile() = default;   // `temp` removes an uncommitted file

FileOutputStream* ZelvoTargetFile::open()
{
    out = std::make_unique<FileOutputStream> (temp.getFile(), bufferBytes);

    if (! out->failedToOpen())
        return out.get();

    error = "can't create " + temp.getFile().getFullPathName();
    out.reset();
    return nullptr;
}

bool ZelvoTargetFile::close()
{
    if (out == nullptr)
        return error.isEmpty();

    // Only the buffer has to reach the file, so that a failure shows in the
    // status; a seek writes it out without the cost of fsync.
    const auto end = out->getPosition();

    if (end > 0)
    {
        out->setPosition (0);
        out->setPosition (end);
    }

    const auto status = out->getStatus();
    out.reset();

    if (status.wasOk())
        return true;

    error = "can't write the output: " + status.getErrorMessage();
    return false;
}

bool ZelvoTargetFile::makeDurable()
{
    // The old file goes when the new one is renamed over it: make the new one
    // durable first, whatever was added after close(), or a crash could leave neither.
    if (! target.exists())
        return true;

    FileOutputStream written (temp.getFile());
    written.flush();

    if (written.getStatus().wasOk())
        return true;

    error = "can't write the output: " + written.getStatus().getErrorMessage();
    return false;
}

bool ZelvoTargetFile::commit()
{
    if (! close() || ! makeDurable())
        return false;

    if (temp.overwriteTargetFileWithTemporary())
        return true;

    error = "can't replace " + target.getFullPathName();
    return false;
}
