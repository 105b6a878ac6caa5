#include "engine/ZelvoTargetFile.h"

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

bool ZelvoTargetFile::commit()
{
    jassert (out != nullptr);

    // The old file goes when the new one is renamed over it: the new one must be
    // on the disk first, or a crash could leave neither. A new target replaces
    // nothing and is spared the cost of the sync.
    const bool finished = out->finish (target.exists());

    if (! finished)
        error = out->getError();

    out.reset();

    if (! finished)
        return false;

    if (temp.replaceTarget())
        return true;

    error = "can't replace " + target.getFullPathName();
    return false;
}
