/*
 * Gathers small writes in a buffer and passes them, like blocks as large as the buffer itself, to
 * one loop that retries interrupted calls and continues short ones. The first error is kept and
 * stops all later writing, so a caller may check once, in finish(). That call also ends the
 * stream: the descriptor is gone afterwards.
 */
#include "engine/files/PosixFileOutputStream.h"

#include "engine/files/ZelvoPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PosixFileOutputStream::PosixFileOutputStream (const File& file)
    : buffer (bufferBytes), path (file.getFullPathName())
{
    fd = ::open (ZelvoPaths::native (path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        fail ("can't create " + path, errno);
}

PosixFileOutputStream::~PosixFileOutputStream()
{
    if (fd >= 0)
        ::close (fd);
}

bool PosixFileOutputStream::fail (const String& what, int errorNumber)
{
    if (error.isEmpty())
        error = what + (errorNumber != 0 ? ": " + String (std::strerror (errorNumber)) : String());

    return false;
}

bool PosixFileOutputStream::writeAll (const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, data, numBytes);

        if (written < 0 && errno == EINTR)
            continue;

        // A write that takes nothing sets no errno, so it is reported as a full disk instead of
        // being tried for ever.
        if (written <= 0)
            return fail ("can't write the output", written < 0 ? errno : ENOSPC);

        data += written;
        numBytes -= (size_t) written;
    }

    return true;
}

bool PosixFileOutputStream::writeBuffer()
{
    if (error.isNotEmpty())
        return false;

    const auto ok = writeAll (buffer.get(), buffered);
    buffered = 0;
    return ok;
}

bool PosixFileOutputStream::write (const void* data, size_t numBytes)
{
    if (error.isNotEmpty())
        return false;

    // With 60000 bytes waiting, 6000 more would pass 65536, so the buffer goes out first. A block
    // of 65536 or more thus finds it empty and can't overtake older bytes.
    if (buffered + numBytes > bufferBytes && ! writeBuffer())
        return false;

    const auto* bytes = static_cast<const char*> (data);

    if (numBytes >= bufferBytes)
    {
        if (! writeAll (bytes, numBytes))
            return false;
    }
    else
    {
        std::memcpy (buffer.get() + buffered, bytes, numBytes);
        buffered += numBytes;
    }

    position += (int64) numBytes;
    // A header rewritten at the start moves position back but not end: 1000 bytes, a seek to 0 and
    // 44 more leave end at 1000, the size finish() expects.
    end = jmax (end, position);
    return true;
}

bool PosixFileOutputStream::setPosition (int64 newPosition)
{
    if (newPosition == position)
        return error.isEmpty();

    // The buffered bytes belong at the old offset, so they go out before the descriptor moves.
    if (! writeBuffer())
        return false;

    if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        return fail ("can't seek in the output", errno);

    position = newPosition;
    return true;
}

// Writers call this when they finish; syncing is the owner's choice (finish()).
void PosixFileOutputStream::flush()
{
    writeBuffer();
}

bool PosixFileOutputStream::finish (bool syncToDisk)
{
    if (fd < 0)
        return false;

    writeBuffer();
    struct stat st {};

    if (error.isEmpty() && (::fstat (fd, &st) != 0 || (int64) st.st_size != end))
        fail ("the output holds " + String ((int64) st.st_size) + " of its " + String (end) + " bytes");

    if (error.isEmpty() && syncToDisk && ::fsync (fd) != 0)
        fail ("can't sync the output to the disk", errno);

    if (::close (fd) != 0)
        fail ("can't close the output", errno);

    fd = -1;
    return error.isEmpty();
}
