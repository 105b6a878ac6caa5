#include "engine/ZelvoTempFile.h"

#include <mutex>
#include <set>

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

// The paths of this process's temporary files that still live.
struct LiveFiles
{
    std::mutex mutex;
    std::set<String> paths;
};

LiveFiles& liveFiles()
{
    static LiveFiles live;
    return live;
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

    do
        file = folder.getChildFile (namePrefix + String::toHexString (Random::getSystemRandom().nextInt()).paddedLeft ('0', hexDigits)
                                    + nameSuffix);
    while (file.exists());

    auto& live = liveFiles();
    const std::lock_guard<std::mutex> guard (live.mutex);
    live.paths.insert (file.getFullPathName());
}

ZelvoTempFile::~ZelvoTempFile()
{
    if (! replaced)
        file.deleteFile();

    {
        auto& live = liveFiles();
        const std::lock_guard<std::mutex> guard (live.mutex);
        live.paths.erase (file.getFullPathName());
    }

    if (lockFd >= 0)
        ::close (lockFd);
}

void ZelvoTempFile::removeAllOfThisProcess()
{
    auto& live = liveFiles();
    const std::lock_guard<std::mutex> guard (live.mutex);

    // A file already renamed over its target is gone from its path: nothing to remove.
    for (auto& path : live.paths)
        ::unlink (path.toRawUTF8());

    live.paths.clear();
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
    replaced = ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    return replaced;
}
