#include "engine/files/ZelvoOutputFile.h"

#include "engine/files/ZelvoLiveTempFiles.h"
#include "engine/files/ZelvoPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
const char* const namePrefix = ".zelvo-";
const char* const nameSuffix = ".part";
const int hexDigits = 8;

// Written on every temporary right after its lock is taken: a file of our name
// without it is a user's, and one whose lock is held is still being written.
const char* const markName = "user.zelvo.temporary";
const char markValue[] = "zelvo output temporary 1";

String systemError (int errorNumber)
{
    return String (std::strerror (errorNumber));
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool carriesOurMark (int fd)
{
    char value[sizeof (markValue)] = {};
    const auto size = ::fgetxattr (fd, markName, value, sizeof (value));
    return size == (ssize_t) sizeof (markValue) && std::memcmp (value, markValue, sizeof (markValue)) == 0;
}

// Opens the file `name` only if it is a regular file of the user's own, for
// writing, without ever waiting (a FIFO) and without following a link: the
// name is first held by O_PATH, which opens nothing, and reopened through it.
int openOwnRegularFile (int folderFd, const char* name)
{
    const int pathFd = ::openat (folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);

    if (pathFd < 0)
        return -1;

    struct stat held {};
    int fd = -1;

    if (::fstat (pathFd, &held) == 0 && S_ISREG (held.st_mode) && held.st_uid == ::geteuid())
    {
        char procPath[64];
        std::snprintf (procPath, sizeof (procPath), "/proc/self/fd/%d", pathFd);
        fd = ::open (procPath, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    ::close (pathFd);
    return fd;
}

// Removes a leftover only when it proves to be one of ours that nobody writes:
// our mark on a file of the user's own, our lock free, and the name still
// leading to that file. Without extended attributes or a lock nothing proves it.
void removeIfAbandoned (int folderFd, const char* name)
{
    const int fd = openOwnRegularFile (folderFd, name);

    if (fd < 0)
        return;

    struct stat held {}, current {};

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && carriesOurMark (fd) && ::fstat (fd, &held) == 0
        && ::fstatat (folderFd, name, &current, AT_SYMLINK_NOFOLLOW) == 0 && sameFile (held, current))
        ::unlinkat (folderFd, name, 0);

    ::close (fd);
}

void removeLeftovers (int folderFd)
{
    const auto names = ZelvoPaths::namesIn (folderFd);

    if (! names.has_value())
        return;

    for (auto& name : *names)
        if (ZelvoOutputFile::isTemporaryName (String::fromUTF8 (name.c_str())))
            removeIfAbandoned (folderFd, name.c_str());
}

// Once per folder and process: an archive of many entries writes many files
// into one folder, and a scan for each would cost the square of their number.
void removeLeftoversOnce (const std::string& folderPath, int folderFd)
{
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    const std::lock_guard<std::mutex> guard (mutex);

    if (cleaned.insert (folderPath).second)
        removeLeftovers (folderFd);
}

std::string freshName()
{
    return (namePrefix + String::toHexString (Random::getSystemRandom().nextInt()).paddedLeft ('0', hexDigits)
            + nameSuffix).toStdString();
}
} // namespace

bool ZelvoOutputFile::isTemporaryName (const String& fileName)
{
    const auto middle = fileName.fromFirstOccurrenceOf (namePrefix, false, false).upToLastOccurrenceOf (nameSuffix, false, false);
    return fileName.startsWith (namePrefix) && fileName.endsWith (nameSuffix)
        && middle.length() == hexDigits && middle.containsOnly ("0123456789abcdef");
}

ZelvoOutputFile::ZelvoOutputFile (const File& t)
    : target (t),
      folderPath (ZelvoPaths::native (t.getParentDirectory())),
      targetName (ZelvoPaths::native (t.getFileName())),
      buffer (bufferBytes)
{
    folderFd = ::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd < 0)
    {
        fail ("can't create", errno);
        return;
    }

    removeLeftoversOnce (folderPath, folderFd);
    create();
}

bool ZelvoOutputFile::create()
{
    for (;;)
    {
        tempName = freshName();
        auto& slot = *ZelvoLiveTempFiles::creating (folderPath + "/" + tempName);
        // Created as any new file of the user's would be, to learn its mode under
        // the umask and the folder's defaults; private while it is written.
        fd = ::openat (folderFd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const auto openError = errno;
        ZelvoLiveTempFiles::created (slot, fd >= 0);

        if (fd >= 0)
        {
            live = &slot;
            break;
        }

        if (openError != EEXIST)
            return fail ("can't create", openError);
    }

    struct stat created {};

    if (::fstat (fd, &created) != 0)
        return fail ("can't create", errno);

    newFileMode = created.st_mode & 0777;

    if (::fchmod (fd, S_IRUSR | S_IWUSR) != 0)
        return fail ("can't create", errno);

    // The lock before the mark: a marked file is never seen unlocked while we live.
    // A file system without extended attributes leaves the file unmarked; its
    // leftovers are then never removed, which is the safe side.
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        ::fsetxattr (fd, markName, markValue, sizeof (markValue), 0);

    return true;
}

ZelvoOutputFile::~ZelvoOutputFile()
{
    forget();

    if (fd >= 0)
        ::close (fd);

    if (folderFd >= 0)
        ::close (folderFd);
}

void ZelvoOutputFile::forget()
{
    if (live == nullptr || placed)
        return;

    ZelvoLiveTempFiles::changing (*live);
    ZelvoLiveTempFiles::changed (*live, ::unlinkat (folderFd, tempName.c_str(), 0) == 0 || errno == ENOENT);
    live = nullptr;
}

void ZelvoOutputFile::removeAllAndHold()
{
    ZelvoLiveTempFiles::removeAllAndHold();
}

bool ZelvoOutputFile::fail (const String& what, int errorNumber)
{
    if (error.isEmpty())
        error = what + " " + target.getFullPathName() + ": " + systemError (errorNumber);

    return false;
}

size_t ZelvoOutputFile::writeLoop (int64 offset, const char* data, size_t numBytes)
{
    size_t done = 0;

    while (done < numBytes && error.isEmpty())
    {
        const auto written = ::pwrite (fd, data + done, numBytes - done, (off_t) (offset + (int64) done));

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            fail ("can't write the output", written < 0 ? errno : ENOSPC);
        else
            done += (size_t) written;
    }

    return done;
}

bool ZelvoOutputFile::writeBuffer()
{
    if (error.isNotEmpty())
        return false;

    const auto pending = buffered;
    buffered = 0;
    return writeLoop (bufferStart, buffer.get(), pending) == pending;
}

bool ZelvoOutputFile::write (const void* data, size_t numBytes)
{
    if (fd < 0 || error.isNotEmpty())
        return false;

    if (buffered + numBytes > bufferBytes && ! writeBuffer())
        return false;

    if (buffered == 0)
        bufferStart = position;

    const auto* bytes = static_cast<const char*> (data);

    if (numBytes >= bufferBytes)
    {
        if (writeLoop (position, bytes, numBytes) != numBytes)
            return false;
    }
    else
    {
        std::memcpy (buffer.get() + buffered, bytes, numBytes);
        buffered += numBytes;
    }

    position += (int64) numBytes;
    return true;
}

bool ZelvoOutputFile::setPosition (int64 newPosition)
{
    if (fd < 0 || newPosition < 0 || ! writeBuffer())
        return false;

    position = newPosition;
    return true;
}

// Writers call this when they finish; syncing is commit()'s.
void ZelvoOutputFile::flush()
{
    if (fd >= 0)
        writeBuffer();
}

size_t ZelvoOutputFile::writeAt (int64 offset, const void* data, size_t numBytes)
{
    if (fd < 0 || ! writeBuffer())
        return 0;

    return writeLoop (offset, static_cast<const char*> (data), numBytes);
}

bool ZelvoOutputFile::readAt (int64 offset, void* data, size_t numBytes)
{
    if (fd < 0 || ! writeBuffer())
        return false;

    auto* bytes = static_cast<char*> (data);

    for (size_t done = 0; done < numBytes;)
    {
        const auto got = ::pread (fd, bytes + done, numBytes - done, (off_t) (offset + (int64) done));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        done += (size_t) got;
    }

    return true;
}

bool ZelvoOutputFile::truncate (int64 length)
{
    if (fd < 0 || ! writeBuffer())
        return false;

    return ::ftruncate (fd, (off_t) length) == 0 || fail ("can't write the output", errno);
}

bool ZelvoOutputFile::takeBackAppend (int64 length)
{
    if (fd < 0 || buffered > 0 || ::ftruncate (fd, (off_t) length) != 0)
        return false;

    error.clear();
    return true;
}

int64 ZelvoOutputFile::getLength()
{
    struct stat st {};

    if (fd < 0 || ! writeBuffer() || ::fstat (fd, &st) != 0)
        return -1;

    return (int64) st.st_size;
}

int ZelvoOutputFile::getDescriptor()
{
    flush();
    return fd;
}

void ZelvoOutputFile::keepModeOf (const struct stat& replaced)
{
    // The group only where the user may give it. Where not, the file is in the
    // user's own group, and the old group's rights would go to that one: dropped.
    newFileMode = replaced.st_mode & 0777;

    if (::fchown (fd, (uid_t) -1, replaced.st_gid) != 0)
        newFileMode &= (mode_t) ~S_IRWXG;
}

bool ZelvoOutputFile::rename (Replace replace, bool& exists)
{
    if (live == nullptr)
        return fail ("can't replace", ENOENT);

    ZelvoLiveTempFiles::changing (*live);
    const auto* from = tempName.c_str();
    const auto* to = targetName.c_str();
    int result = 0;

    if (replace == Replace::allowed)
    {
        result = ::renameat (folderFd, from, folderFd, to);
    }
    else
    {
        result = ::renameat2 (folderFd, from, folderFd, to, RENAME_NOREPLACE);

        // A file system without the flag: a hard link refuses an existing name too.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            result = ::linkat (folderFd, from, folderFd, to, 0);

            if (result == 0)
                ::unlinkat (folderFd, from, 0);
        }
    }

    const auto renameError = errno;
    ZelvoLiveTempFiles::changed (*live, result == 0);

    if (result != 0)
    {
        exists = renameError == EEXIST;
        return exists ? false : fail ("can't replace", renameError);
    }

    placed = true;
    live = nullptr;
    return true;
}

ZelvoOutputFile::Commit ZelvoOutputFile::commit (Replace replace, ZelvoFolderSyncs* folderSyncs)
{
    if (fd < 0 || ! writeBuffer())
        return Commit::failed;

    struct stat old {};
    const bool targetFound = ::fstatat (folderFd, targetName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;

    if (targetFound && S_ISDIR (old.st_mode))
    {
        error = folderHasTargetName;
        return Commit::failed;
    }

    if (targetFound && replace == Replace::refused)
        return Commit::targetExists;

    if (targetFound && S_ISREG (old.st_mode))
        keepModeOf (old);

    // The data on the disk before the name: a crash leaves the old state or the whole new file.
    if (::fchmod (fd, newFileMode) != 0 || ::fsync (fd) != 0)
    {
        fail ("can't write the output", errno);
        return Commit::failed;
    }

    bool exists = false;

    if (! rename (replace, exists))
        return exists ? Commit::targetExists : Commit::failed;

    // The new name on the disk too; the file is in place whatever this answers.
    if (folderSyncs != nullptr)
        folderSyncs->add (folderFd);
    else
        ::fsync (folderFd);

    return Commit::placed;
}
