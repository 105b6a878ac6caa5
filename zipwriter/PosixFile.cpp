/*
 * Wraps one Linux file descriptor in an owner that closes it on destruction, with -1 standing for
 * no file. The path-based factories and the duplicating one accept regular files only and close
 * the descriptor when a step fails, so callers learn of failure through isOpen. Reads and writes
 * then go through the descriptor's current offset, and metadata is translated into the attributes
 * and times of FileInfo.
 */
#include "zipwriter/PosixFile.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zipwriter/ZipFormat.h"

namespace zw {

namespace {

// Rounds toward zero, as a Windows file time converted to Unix seconds does.
int64_t truncatedSeconds(const statx_timestamp& t)
{
    // tv_nsec counts forward even before 1970: -1.5 s is stored as -2 s plus 500000000 ns, and
    // gives -1 here.
    if (t.tv_sec < 0 && t.tv_nsec > 0)
        return t.tv_sec + 1;
    return t.tv_sec;
}

}  // namespace

bool utcCalendar(int64_t unixSeconds, CalendarTime& out)
{
    const time_t seconds = static_cast<time_t>(unixSeconds);
    struct tm fields {};
    if (gmtime_r(&seconds, &fields) == nullptr)
        return false;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become March 2024.
    out = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
    return true;
}

PosixFile::~PosixFile() { close(); }

PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Opening a FIFO without a peer would wait for one, so every open is non-blocking; only a
// regular file is kept, and it then reads and writes blocking as usual.
PosixFile PosixFile::openRegular(const char* path, int flags)
{
    PosixFile file(::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file.isOpen())
        return file;
    struct stat st {};
    const int status = ::fcntl(file.fd_, F_GETFL);
    if (::fstat(file.fd_, &st) != 0 || !S_ISREG(st.st_mode) || status == -1 ||
        ::fcntl(file.fd_, F_SETFL, status & ~O_NONBLOCK) != 0)
        file.close();
    return file;
}

PosixFile PosixFile::createForWriting(const char* path)
{
    PosixFile file = openForReplacing(path);
    if (file.isOpen() && !file.truncate(0))
        file.close();
    return file;
}

// Keeps the old contents: a shorter rewrite leaves the old tail unless the caller truncates.
PosixFile PosixFile::openForReplacing(const char* path)
{
    // Truncate only once the lock is held, so a file another writer holds is left alone.
    PosixFile file = openRegular(path, O_WRONLY | O_CREAT);
    // LOCK_NB makes a held lock fail at once instead of waiting.
    if (file.isOpen() && ::flock(file.fd_, LOCK_EX | LOCK_NB) != 0)
        file.close();
    return file;
}

PosixFile PosixFile::duplicateForWriting(int descriptor)
{
    // The duplicate is closed separately from the caller's descriptor but shares its offset, so
    // the rewind below moves both.
    PosixFile file(descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1);
    if (!file.isOpen())
        return file;
    struct stat st {};
    const int status = ::fcntl(file.fd_, F_GETFL);
    const int access = status & O_ACCMODE;
    // O_APPEND is refused because each write would go to the end regardless of seek. Truncation
    // comes after the checks, so a rejected file keeps its contents.
    if (::fstat(file.fd_, &st) != 0 || !S_ISREG(st.st_mode) || status == -1 || (status & O_APPEND) != 0 ||
        (access != O_WRONLY && access != O_RDWR) || !file.truncate(0) || !file.seek(0))
        file.close();
    return file;
}

PosixFile PosixFile::openForReading(const char* path) { return openRegular(path, O_RDONLY); }

PosixFile PosixFile::adopt(int descriptor) { return PosixFile(descriptor); }

int64_t PosixFile::read(uint8_t* destination, uint32_t count)
{
    for (;;) {
        const ssize_t n = ::read(fd_, destination, count);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

uint32_t PosixFile::write(const uint8_t* bytes, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Stops on zero too, which would otherwise loop forever; the caller sees a failure as a
        // count below the one requested.
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool PosixFile::seek(uint64_t offset)
{
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool PosixFile::truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool PosixFile::queryInfo(FileInfo& info) const
{
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH queries fd_ itself.
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    const bool directory = S_ISDIR(sx.stx_mode);
    info.attributes = 0;
    if ((sx.stx_mode & S_IWUSR) == 0)
        info.attributes |= kAttrReadOnly;
    if (directory)
        info.attributes |= kAttrDirectory;
    if (S_ISREG(sx.stx_mode))
        info.attributes |= kAttrArchive;
    info.ownerExecutable = !directory && (sx.stx_mode & S_IXUSR) != 0;
    info.size = sx.stx_size;
    info.lastWrite = truncatedSeconds(sx.stx_mtime);
    info.lastAccess = truncatedSeconds(sx.stx_atime);
    // Not every filesystem records a birth time; the mask tells, and the status change time stands
    // in.
    info.creation = truncatedSeconds((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
    info.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    info.inode = sx.stx_ino;
    return true;
}

bool PosixFile::close()
{
    if (fd_ < 0)
        return true;
    const int result = ::close(fd_);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit an unrelated file.
    fd_ = -1;
    return result == 0;
}

}  // namespace zw
