#include "engine/files/ZelvoTempFile.h"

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

// Every temporary file of the process that exists, by path. Files are created,
// renamed and removed under the lock, so a sweep holding it sees them all.
std::mutex liveLock;
std::set<std::string> live;

// Removes the file if nobody holds its lock and it still is the file at that path.
void removeIfAbandoned (const File& f)
{
    const auto path = f.getFullPathName().toRawUTF8();
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

    if (fd < 0)
        return;

    struct stat held {}, current {};

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstat (fd, &held) == 0 && ::lstat (path, &current) == 0
        && held.st_ino == current.st_ino && held.st_dev == current.st_dev
        && (int64) ::time (nullptr) - (int64) held.st_mtime >= leftoverAgeSeconds)
        ::unlink (path);

    ::close (fd);
}
} // namespace

bool ZelvoTempFile::isOurName (const String& fileName)
{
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
    const std::lock_guard<std::mutex> guard (mutex);

    if (cleaned.insert (folder.getFullPathName()).second)
        ZelvoTempFile::removeLeftovers (folder);
}

ZelvoTempFile::ZelvoTempFile (const File& t) : target (t)
{
    const auto folder = target.getParentDirectory();
    removeLeftoversOnce (folder);
    const std::lock_guard<std::mutex> guard (liveLock);

    for (;;)
    {
        file = folder.getChildFile (namePrefix + String::toHexString (Random::getSystemRandom().nextInt()).paddedLeft ('0', hexDigits)
                                    + nameSuffix);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);

        if (fd >= 0)
        {
            ::close (fd);
            live.insert (file.getFullPathName().toStdString());
            return;
        }

        // Another error is the writer's to report when it opens the file.
        if (errno != EEXIST)
            return;
    }
}

ZelvoTempFile::~ZelvoTempFile()
{
    {
        const std::lock_guard<std::mutex> guard (liveLock);

        if (! replaced)
            file.deleteFile();

        live.erase (file.getFullPathName().toStdString());
    }

    if (lockFd >= 0)
        ::close (lockFd);
}

void ZelvoTempFile::removeAllAndHold()
{
    liveLock.lock();   // never unlocked: the process ends

    for (auto& path : live)
        ::unlink (path.c_str());
}

void ZelvoTempFile::lock()
{
    if (lockFd >= 0)
        return;

    lockFd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

    if (lockFd >= 0)
        ::flock (lockFd, LOCK_EX);
}

bool ZelvoTempFile::replaceTarget()
{
    const std::lock_guard<std::mutex> guard (liveLock);
    replaced = ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    return replaced;
}
