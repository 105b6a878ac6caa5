/*
 * Gathers appended bytes in memory and switches to a temporary file once a piece would pass the
 * bound. The switch is one-way: an open file marks the buffer as spilled, and replay relies on
 * everything in memory preceding everything in the file.
 */
#include "zipwriter/SpillBuffer.h"

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace zw {

namespace {

std::string temporaryDirectory(const char* directory)
{
    if (directory != nullptr && directory[0] != '\0')
        return directory;
    const char* fromEnvironment = std::getenv("TMPDIR");
    return fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : "/tmp";
}

// A file without a name from the start where the file system allows it; elsewhere a named one,
// unlinked at once, so that nothing outlives the descriptor.
int anonymousFile(const std::string& directory)
{
    // O_EXCL together with O_TMPFILE keeps the file from being linked to a name later.
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = directory + "/.zipwriter-spill-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(pattern.c_str());
    return named;
}

}  // namespace

SpillBuffer::SpillBuffer(const char* directory, size_t memoryBytes)
    : directory_(temporaryDirectory(directory)), memoryBytes_(memoryBytes)
{
}

bool SpillBuffer::append(const uint8_t* bytes, uint32_t count)
{
    // A piece is never split: with a bound of 100 and 90 bytes held, 20 more go to the file whole.
    // A later piece of 5 follows them there, since putting it in memory would break the order.
    if (!spilled() && memory_.size() + count <= memoryBytes_) {
        try {
            memory_.insert(memory_.end(), bytes, bytes + count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    if (!spilled() && !openFile())
        return false;
    if (file_.write(bytes, count) != count)
        return false;
    fileBytes_ += count;
    return true;
}

bool SpillBuffer::openFile()
{
    file_ = PosixFile::adopt(anonymousFile(directory_));
    return file_.isOpen();
}

bool SpillBuffer::readBack(uint8_t* buffer, uint32_t count)
{
    // A read may return less than asked, so it repeats until count is reached; an early end of
    // file counts as failure.
    for (uint32_t done = 0; done < count;) {
        const int64_t n = file_.read(buffer + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

}  // namespace zw
