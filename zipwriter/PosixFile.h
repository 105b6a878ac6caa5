#pragma once

// The few file and time operations the archive writer needs, over POSIX, reporting what a
// Windows file system would say about the same file: the read-only bit when the owner cannot
// write, the directory bit, the archive bit on regular files, and the creation time (the
// birth time where the file system keeps one, else the change time).

#include <cstdint>

namespace zw {

struct FileInfo {
    uint32_t attributes = 0;       // Windows attribute bits (kAttr* in ZipFormat.h)
    bool ownerExecutable = false;  // the owner may execute the file
    uint64_t size = 0;
    int64_t lastWrite = 0;  // Unix seconds, truncated toward zero
    int64_t lastAccess = 0;
    int64_t creation = 0;
    uint64_t device = 0;  // with inode: which file this is, whatever the path
    uint64_t inode = 0;
};

struct CalendarTime {
    int year;    // e.g. 2026
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
};

// Breaks Unix seconds into calendar fields in UTC; false when the time cannot be represented.
bool utcCalendar(int64_t unixSeconds, CalendarTime& out);

// One open file descriptor, closed on destruction. Move-only.
class PosixFile {
public:
    PosixFile() = default;
    ~PosixFile();
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // Creates or empties path for writing, holding an exclusive lock so that no other writer
    // that asks for the lock shares it. Closed when it cannot be had.
    static PosixFile createForWriting(const char* path);
    // As createForWriting, but an existing file keeps its bytes until the caller has looked at
    // it (queryInfo, read) and calls truncate(0).
    static PosixFile openForReplacing(const char* path);
    // Opens an existing file that others may read too. Only regular files are opened: a FIFO,
    // socket, device or directory is refused without ever waiting for a peer.
    static PosixFile openForReading(const char* path);
    // A descriptor of its own for a regular file the caller opened for writing, emptied and at
    // its start; the caller's descriptor stays open and the caller's. Closed when the
    // descriptor is no regular file open for writing, or cannot be duplicated.
    static PosixFile duplicateForWriting(int descriptor);
    // Wraps a descriptor the caller opened; the PosixFile then owns it.
    static PosixFile adopt(int descriptor);

    bool isOpen() const { return fd_ >= 0; }

    // Returns the bytes read (0 at the end of the file) or -1 on a read error.
    int64_t read(uint8_t* destination, uint32_t count);
    // Returns the bytes written; fewer than count means the write failed.
    uint32_t write(const uint8_t* bytes, uint32_t count);
    bool seek(uint64_t offset);
    bool truncate(uint64_t size);
    bool queryInfo(FileInfo& info) const;
    // Closes now and reports whether everything written reached the file system.
    bool close();

private:
    explicit PosixFile(int fd) : fd_(fd) {}
    static PosixFile openRegular(const char* path, int flags);
    int fd_ = -1;
};

}  // namespace zw
