#include "engine/files/ZelvoTargetFile.h"

#include "engine/files/ZelvoPaths.h"

#include <fcntl.h>
#include <unistd.h>

ZelvoTargetFile::ZelvoTargetFile (const File& t)
    : target (t), temp (t)
{
}

ZelvoTargetFile::~ZelvoTargetFile() = default;   // `temp` removes an uncommitted file

OutputStream* ZelvoTargetFile::open()
{
    out = std::make_unique<PosixFileOutputStream> (temp.getFile());

    if (out->openedOk())
    {
        temp.lock();
        return out.get();
    }

    error = out->getError();
    out.reset();
    return nullptr;
}

bool ZelvoTargetFile::close()
{
    if (out == nullptr)
        return error.isEmpty();

    const bool finished = out->finish (false);

    if (! finished)
        error = out->getError();

    out.reset();
    return finished;
}

bool ZelvoTargetFile::makeDurable()
{
    // The old file goes when the new one is renamed over it: the new one must be
    // on the disk first, whatever was added after close(), or a crash could leave
    // neither. A new target replaces nothing and is spared the cost of the sync.
    if (! ZelvoPaths::exists (target))
        return true;

    const int fd = ::open (ZelvoPaths::native (temp.getFile()).c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync (fd) == 0;

    if (fd >= 0)
        ::close (fd);

    if (! synced)
        error = "can't write the output to the disk: " + temp.getFile().getFullPathName();

    return synced;
}

bool ZelvoTargetFile::commit()
{
    if (! close() || ! makeDurable())
        return false;

    if (ZelvoPaths::isDirectory (target))
    {
        error = folderHasTargetName;
        return false;
    }

    if (temp.replaceTarget())
        return true;

    error = "can't replace " + target.getFullPathName();
    return false;
}
