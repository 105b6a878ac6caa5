// When files and their names reach the disk: this program's own fsync, renameat
// and renameat2 stand in front of the system's and record each call by inode, so
// it runs alone, without the sanitizers' own interceptors.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "engine/files/ZelvoFolderSyncs.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoRunner.h"

using namespace fixtures;

namespace
{
struct Event
{
    enum class Kind { fileSync, folderSync, rename };

    Kind kind;
    ino_t inode;        // the file synced or renamed, or the folder synced
    ino_t folder = 0;   // where a rename puts its file
};

std::mutex eventsMutex;
std::vector<Event> events;

void record (Event event)
{
    const std::lock_guard<std::mutex> lock (eventsMutex);
    events.push_back (event);
}

std::vector<Event> recorded()
{
    const std::lock_guard<std::mutex> lock (eventsMutex);
    return events;
}

void recordRename (int fromFolder, const char* from, int toFolder)
{
    struct stat file {}, folder {};

    if (::fstatat (fromFolder, from, &file, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat (toFolder, &folder) == 0)
        record ({ Event::Kind::rename, file.st_ino, folder.st_ino });
}

ino_t inodeOf (const File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

int openDescriptors()
{
    return File ("/proc/self/fd").getNumberOfChildFiles (File::findFilesAndDirectories);
}
} // namespace

extern "C" int fsync (int fd)
{
    struct stat info {};

    if (::fstat (fd, &info) == 0)
        record ({ S_ISDIR (info.st_mode) ? Event::Kind::folderSync : Event::Kind::fileSync, info.st_ino });

    return (int) ::syscall (SYS_fsync, fd);
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    recordRename (fromFolder, from, toFolder);
    return (int) ::syscall (SYS_renameat2, fromFolder, from, toFolder, to, 0);
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    recordRename (fromFolder, from, toFolder);
    return (int) ::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags);
}

// Every file of an archive is synced before it takes its name, on whichever
// thread wrote it; each folder the files went into is synced once, after the
// last of them took its name and before the archive is told done.
TEST (DurabilityOrder, AnArchivesFilesAreSyncedBeforeTheirNamesAndEachFolderOnceBeforeTheOutcome)
{
    struct Outcomes : RecordedOutcomes
    {
        size_t eventsWhenTold = 0;

        void inputFinished (int index, const ZelvoJobOutcome& outcome) override
        {
            eventsWhenTold = recorded().size();
            RecordedOutcomes::inputFinished (index, outcome);
        }
    };

    TempFolder dir;
    std::vector<TestEntry> entries { entry ("top.txt", "top") };

    for (auto folder : { "a", "b" })
        for (int i = 0; i < 6; ++i)
            entries.push_back (entry (std::string (folder) + "/" + std::to_string (i) + ".txt", String::repeatedString ("x", 5000 * i)));

    writeZip (dir / "album.zip", entries);
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    Outcomes outcomes;

    {
        ZelvoRunner runner (settings, questions, outcomes, 2);
        runner.addFile (dir / "album.zip");
        ASSERT_TRUE (runner.start());
        ASSERT_TRUE (runner.waitForEnd (60000));
    }

    ASSERT_EQ (StringArray ({ "album.zip converted" }), outcomes.names());
    const auto all = recorded();
    const auto synced = [&all] (Event::Kind kind, ino_t inode, size_t before)
    {
        return std::count_if (all.begin(), all.begin() + (long) before,
                              [&] (const Event& e) { return e.kind == kind && e.inode == inode; });
    };

    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].kind == Event::Kind::rename)
        {
            EXPECT_EQ (1, synced (Event::Kind::fileSync, all[i].inode, i)) << "a file took its name unsynced";
        }

    for (auto name : { "album", "album/a", "album/b" })
    {
        const auto folder = inodeOf (dir / name);
        const auto lastRename = std::find_if (all.rbegin(), all.rend(), [folder] (const Event& e)
        {
            return e.kind == Event::Kind::rename && e.folder == folder;
        });

        ASSERT_NE (all.rend(), lastRename) << name;
        const auto afterIt = (size_t) (all.rend() - lastRename);
        EXPECT_EQ (1, synced (Event::Kind::folderSync, folder, all.size())) << name;
        EXPECT_EQ (1, synced (Event::Kind::folderSync, folder, outcomes.eventsWhenTold) - synced (Event::Kind::folderSync, folder, afterIt))
            << name << " synced before its last name, or after the archive was told done";
    }
}

// A batch holds a descriptor of at most mostFolders folders: more folders
// than that are each synced all the same, and once however often each comes.
TEST (DurabilityOrder, FolderSyncsSyncEachFolderOnceAndHoldFewDescriptors)
{
    TempFolder dir;
    const int folders = (int) ZelvoFolderSyncs::mostFolders * 2 + 3;
    std::vector<ino_t> inodes;
    const auto before = recorded().size();
    const auto descriptorsBefore = openDescriptors();
    int mostHeld = 0;

    {
        ZelvoFolderSyncs syncs;

        for (int i = 0; i < folders; ++i)
        {
            const auto folder = dir / String (i);
            ASSERT_TRUE (folder.createDirectory());
            inodes.push_back (inodeOf (folder));

            for (int again = 0; again < 2; ++again)
            {
                const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE (fd, 0);
                syncs.add (fd);
                ::close (fd);
            }

            mostHeld = std::max (mostHeld, openDescriptors() - descriptorsBefore);
        }

        syncs.syncAll();
        EXPECT_EQ (0, openDescriptors() - descriptorsBefore);
    }

    EXPECT_LE (mostHeld, (int) ZelvoFolderSyncs::mostFolders);
    const auto all = recorded();

    for (int i = 0; i < folders; ++i)
        EXPECT_EQ (1, std::count_if (all.begin() + (long) before, all.end(), [&] (const Event& e)
        {
            return e.kind == Event::Kind::folderSync && e.inode == inodes[(size_t) i];
        })) << "folder " << i;
}
