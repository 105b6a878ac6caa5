#include "engine/files/ZelvoFolderSyncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ZelvoFolderSyncs::~ZelvoFolderSyncs()
{
    sync (folders);
}

void ZelvoFolderSyncs::add (int folderFd)
{
    struct stat folder {};

    // Where the folder can't be told apart or held, it is synced at once.
    if (::fstat (folderFd, &folder) != 0)
    {
        ::fsync (folderFd);
        return;
    }

    Folders full;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto key = std::make_pair (folder.st_dev, folder.st_ino);

        if (folders.count (key) != 0)
            return;

        if (folders.size() >= mostFolders)
            std::swap (full, folders);

        const int own = ::fcntl (folderFd, F_DUPFD_CLOEXEC, 0);

        if (own >= 0)
            folders.emplace (key, own);
        else
            ::fsync (folderFd);
    }

    // Outside the lock: the other threads go on putting files in place meanwhile.
    sync (full);
}

void ZelvoFolderSyncs::syncAll()
{
    Folders taken;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::swap (taken, folders);
    }

    sync (taken);
}

void ZelvoFolderSyncs::sync (Folders& folders)
{
    for (auto& [key, fd] : folders)
    {
        ::fsync (fd);
        ::close (fd);
    }

    folders.clear();
}
