/*
 * Creates an empty file with a random hidden name in the target's folder, then either renames it
 * over the target or unlinks it on destruction. The constructor first sweeps that folder for
 * leftovers, once per process, so a long run pays for one scan per folder. `live` records that
 * this object made the file, and `replaced` that the rename took it away. The file's creation, its
 * rename and the destructor's unlink are each bracketed by a pair of calls to ZelvoLiveTempFiles,
 * which keep its list in step with the disk.
 */
#include "engine/files/ZelvoTempFile.h"

#include "engine/files/ZelvoLiveTempFiles.h"
#include "engine/files/ZelvoPaths.h"

#include <mutex>
#include <set>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const namePrefix = ".zelvo-";
const char* const nameSuffix = ".part";
const int hexDigits = 8;
// Between its creation and its lock a file is unlocked for a moment.
const int64 leftoverAgeSeconds = 10;

// Removes the file if nobody holds its lock and it still is the file at that path.
void removeIfAbandoned (const File& f)
{
    const auto native = ZelvoPaths::native (f);
    const auto path = native.c_str();
    // O_NOFOLLOW makes the open fail on a link, so a link under one of our names is left alone.
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

    if (fd < 0)
        return;

    struct stat held {}, current {};

    // The lock is tried without waiting: a holder means the file is in use. Inode and device are
    // compared because the path may have come to name another file since the open. A file last
    // modified at second 100 is spared until second 110, which covers one created but not yet
    // locked.
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstat (fd, &held) == 0 && ::lstat (path, &current) == 0
        && held.st_ino == current.st_ino && held.st_dev == current.st_dev
        && (int64) ::time (nullptr) - (int64) held.st_mtime >= leftoverAgeSeconds)
        ::unlink (path);

    ::close (fd);
}
} // namespace

bool ZelvoTempFile::isOurName (const String& fileName)
{
    // ".zelvo-0012ab3f.part" leaves "0012ab3f", eight digits. The prefix and suffix are tested
    // again below because "x.zelvo-0012ab3f.part" yields the same middle.
    const auto middle = fileName.fromFirstOccurrenceOf (namePrefix, false, false).upToLastOccurrenceOf (nameSuffix, false, false);
    return fileName.startsWith (namePrefix) && fileName.endsWith (nameSuffix)
        && middle.length() == hexDigits && middle.containsOnly ("0123456789abcdef");
}

void ZelvoTempFile::removeLeftovers (const File& folder)
{
    for (auto& f : folder.findChildFiles (File::findFiles, false, String (namePrefix) + "*", File::FollowSymlinks::no))
        if (isOurName (f.getFileName()))
            removeIfAbandoned (f);
}

// Once per folder and process: an archive of many entries writes many files
// into one folder, and a scan for each would cost the square of their number.
static void removeLeftoversOnce (const File& folder)
{
    static std::mutex mutex;
    static std::set<String> cleaned;
    // Held during the sweep too, so a second thread writing into the same folder waits until it is
    // done.
    const std::lock_guard<std::mutex> guard (mutex);

    if (cleaned.insert (folder.getFullPathName()).second)
        ZelvoTempFile::removeLeftovers (folder);
}

ZelvoTempFile::ZelvoTempFile (const File& t) : target (t)
{
    const auto folder = target.getParentDirectory();
    removeLeftoversOnce (folder);

    for (;;)
    {
        // Padding keeps the name at eight digits: 0x12ab3f becomes "0012ab3f". A shorter one would
        // fail isOurName() and never be swept.
        file = folder.getChildFile (namePrefix + String::toHexString (Random::getSystemRandom().nextInt()).paddedLeft ('0', hexDigits)
                                    + nameSuffix);
        const auto path = ZelvoPaths::native (file);
        // The path is announced before the file exists, so there is no moment when the file is on
        // disk but unknown to the list.
        auto& slot = *ZelvoLiveTempFiles::creating (path);
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        // Saved at once, as the next call may change errno. O_EXCL gives EEXIST for a taken name,
        // and the loop then draws another.
        const auto error = errno;
        ZelvoLiveTempFiles::created (slot, fd >= 0);

        if (fd >= 0)
        {
            ::close (fd);
            live = &slot;
            return;
        }

        // Another error is the writer's to report when it opens the file.
        if (error != EEXIST)
            return;
    }
}

ZelvoTempFile::~ZelvoTempFile()
{
    if (live != nullptr && ! replaced)
    {
        ZelvoLiveTempFiles::changing (*live);
        // A file already gone (ENOENT) counts as removed.
        ZelvoLiveTempFiles::changed (*live, ::unlink (ZelvoPaths::native (file).c_str()) == 0 || errno == ENOENT);
    }

    // Closing drops the lock, and it comes after the unlink so that the file stays locked for as
    // long as its name exists.
    if (lockFd >= 0)
        ::close (lockFd);
}

void ZelvoTempFile::removeAllAndHold()
{
    ZelvoLiveTempFiles::removeAllAndHold();
}

void ZelvoTempFile::lock()
{
    // flock treats two separate opens as rivals even within one process, so a second call would
    // wait on its own first lock.
    if (lockFd >= 0)
        return;

    lockFd = ::open (ZelvoPaths::native (file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

    if (lockFd >= 0)
        ::flock (lockFd, LOCK_EX);
}

bool ZelvoTempFile::replaceTarget()
{
    if (live == nullptr)
        return false;

    ZelvoLiveTempFiles::changing (*live);
    replaced = ::rename (ZelvoPaths::native (file).c_str(), ZelvoPaths::native (target).c_str()) == 0;
    ZelvoLiveTempFiles::changed (*live, replaced);
    return replaced;
}
