#include "engine/tags/ZelvoTagFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace
{
// Tail moves go through one buffer of this size, so memory stays bounded for any file.
constexpr size_t moveBlockBytes = 1 << 20;
}

ZelvoTagFileStream::ZelvoTagFileStream (const std::string& p) : path (p)
{
    fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
    failed = fd < 0;
}

ZelvoTagFileStream::~ZelvoTagFileStream()
{
    if (fd >= 0)
        ::close (fd);
}

TagLib::FileName ZelvoTagFileStream::name() const
{
    return path.c_str();
}

bool ZelvoTagFileStream::readAt (long offset, char* data, size_t size)
{
    size_t done = 0;

    while (done < size)
    {
        const auto n = ::pread (fd, data + done, size - done, (off_t) offset + (off_t) done);

        if (n <= 0)
            return false;

        done += (size_t) n;
    }

    return true;
}

bool ZelvoTagFileStream::writeAt (long offset, const char* data, size_t size)
{
    size_t done = 0;

    while (done < size)
    {
        const auto n = ::pwrite (fd, data + done, size - done, (off_t) offset + (off_t) done);

        if (n <= 0)
            return false;

        done += (size_t) n;
    }

    return true;
}

TagLib::ByteVector ZelvoTagFileStream::readBlock (unsigned long wanted)
{
    const auto size = std::max (0L, std::min ((long) wanted, length() - position));
    TagLib::ByteVector block ((unsigned int) size);

    if (size > 0 && ! readAt (position, block.data(), (size_t) size))
    {
        failed = true;
        return {};
    }

    position += size;
    return block;
}

void ZelvoTagFileStream::writeBlock (const TagLib::ByteVector& data)
{
    if (failed || ! writeAt (position, data.data(), data.size()))
    {
        failed = true;
        return;
    }

    position += (long) data.size();
}

bool ZelvoTagFileStream::moveTail (long from, long to)
{
    const auto end = length();

    if (failed || from == to || from >= end)
        return ! failed;

    std::vector<char> buffer (std::min (moveBlockBytes, (size_t) (end - from)));
    const auto tail = end - from;

    // Growing moves the last block first, shrinking the first, so nothing is read after it was overwritten.
    for (long moved = 0; moved < tail;)
    {
        const auto chunk = (long) std::min ((size_t) (tail - moved), buffer.size());
        const auto offset = to > from ? end - moved - chunk : from + moved;

        if (! readAt (offset, buffer.data(), (size_t) chunk) || ! writeAt (offset + (to - from), buffer.data(), (size_t) chunk))
            return false;

        moved += chunk;
    }

    return true;
}

void ZelvoTagFileStream::insert (const TagLib::ByteVector& data, unsigned long start, unsigned long replace)
{
    const auto oldEnd = length();
    const auto tailFrom = (long) (start + replace);
    const auto tailTo = (long) start + (long) data.size();

    if (! moveTail (tailFrom, tailTo) || ! writeAt ((long) start, data.data(), data.size()))
    {
        failed = true;
        return;
    }

    if (tailTo < tailFrom)
        truncate (oldEnd - (tailFrom - tailTo));

    position = tailTo;
}

void ZelvoTagFileStream::removeBlock (unsigned long start, unsigned long size)
{
    const auto oldEnd = length();
    const auto from = (long) (start + size);

    if (from >= oldEnd)
    {
        truncate (std::min ((long) start, oldEnd));
        return;
    }

    if (! moveTail (from, (long) start))
    {
        failed = true;
        return;
    }

    truncate (oldEnd - (long) size);
}

void ZelvoTagFileStream::seek (long offset, Position p)
{
    const auto base = p == Beginning ? 0L : p == Current ? position : length();
    position = std::max (0L, base + offset);
}

long ZelvoTagFileStream::length()
{
    struct stat info {};

    if (fd < 0 || ::fstat (fd, &info) != 0)
    {
        failed = true;
        return 0;
    }

    return (long) info.st_size;
}

void ZelvoTagFileStream::truncate (long size)
{
    if (fd < 0 || ::ftruncate (fd, (off_t) size) != 0)
        failed = true;
}
