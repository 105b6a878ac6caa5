#pragma once

#include <map>
#include <mutex>
#include <utility>

#include <sys/types.h>

// The folders whose new names are still to reach the disk, each synced once for
// all the files that took a name in it. An archive of many small files put in
// place one by one would otherwise wait for the disk twice a file: for the data,
// which must be there before the name, and for the name. A name that is not yet
// synced when the system fails is lost, and the folder holds what it held before.
//
// Holds a descriptor of each folder until it is synced: no more than
// mostFolders at once, those synced first when one more comes.
class ZelvoFolderSyncs
{
public:
    ZelvoFolderSyncs() = default;
    // Syncs what is left.
    ~ZelvoFolderSyncs();

    // The folder open on `folderFd` (the caller keeps that descriptor), once
    // however often it comes. Any thread.
    void add (int folderFd);
    // Syncs every folder added since the last time, by the adds that have
    // returned. Any thread.
    void syncAll();

    static constexpr size_t mostFolders = 64;

private:
    using Folders = std::map<std::pair<dev_t, ino_t>, int>;

    static void sync (Folders& folders);

    std::mutex mutex;
    Folders folders;   // under `mutex`, each folder's own descriptor

    ZelvoFolderSyncs (const ZelvoFolderSyncs&) = delete;
    ZelvoFolderSyncs& operator= (const ZelvoFolderSyncs&) = delete;
};
