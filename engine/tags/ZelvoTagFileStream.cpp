/*
 * Puts TagLib's stream calls onto a ZelvoOutputFile, shifting the tail within the file when a tag
 * grows or shrinks. A failure sets `failed`, after which block writes and inserts do nothing; a
 * successful takeBackAppend() clears it. Writes and truncations also record whether the file
 * changed and the lowest offset they aimed at, which decides whether an append can be taken back.
 */
#include "engine/tags/ZelvoTagFileStream.h"

#include "engine/files/ZelvoOutputFile.h"

#include <algorithm>
#include <vector>

namespace
{
// Tail moves go through one buffer of this size, so memory stays bounded for any file.
constexpr size_t moveBlockBytes = 1 << 20;
}

ZelvoTagFileStream::ZelvoTagFileStream (ZelvoOutputFile& f) : file (f)
{
    failed = ! file.isOpen();
}

bool ZelvoTagFileStream::isOpen() const
{
    return file.isOpen();
}

// TagLib names a stream in its debug messages only.
TagLib::FileName ZelvoTagFileStream::name() const
{
    return "";
}

bool ZelvoTagFileStream::writeAt (long offset, const char* data, size_t size)
{
    // Lowered before the write, so that a failed or partial one counts too; `changed` needs at
    // least one byte written.
    lowestChange = std::min (lowestChange, offset);
    const auto written = file.writeAt ((int64) offset, data, size);
    changed = changed || written > 0;
    return written == size;
}

TagLib::ByteVector ZelvoTagFileStream::readBlock (unsigned long wanted)
{
    // A position at or past the end gives an empty block, which is not a failure.
    const auto size = std::max (0L, std::min ((long) wanted, length() - position));
    TagLib::ByteVector block ((unsigned int) size);

    if (size > 0 && ! file.readAt ((int64) position, block.data(), (size_t) size))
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

bool ZelvoTagFileStream::moveBytes (long from, long to)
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
        // With 4-byte blocks, moving 10..20 up to 12 reads at 16, then 12, then the last 2 bytes
        // at 10.
        const auto offset = to > from ? end - moved - chunk : from + moved;

        if (! file.readAt ((int64) offset, buffer.data(), (size_t) chunk) || ! writeAt (offset + (to - from), buffer.data(), (size_t) chunk))
            return false;

        moved += chunk;
    }

    return true;
}

void ZelvoTagFileStream::moveTail (long from, long to)
{
    const auto oldEnd = length();

    if (failed || ! moveBytes (from, to))
    {
        failed = true;
        return;
    }

    // Cut only after the move, since the old end still holds tail bytes until they are copied.
    // Moving 300 down to 200 in 1000 bytes leaves 900.
    if (to < from)
        truncate (oldEnd - (from - to));
}

void ZelvoTagFileStream::insert (const TagLib::ByteVector& data, unsigned long start, unsigned long replace)
{
    // The tail moves first, or the new data could overwrite it: 10 bytes at 4 replacing 6 shift
    // the tail from 10 to 14.
    const auto tailTo = (long) start + (long) data.size();
    moveTail ((long) (start + replace), tailTo);

    if (failed || ! writeAt ((long) start, data.data(), data.size()))
    {
        failed = true;
        return;
    }

    position = tailTo;
}

void ZelvoTagFileStream::removeBlock (unsigned long start, unsigned long size)
{
    const auto oldEnd = length();
    const auto from = (long) (start + size);

    if (from >= oldEnd)
    {
        // Nothing follows the removed range, so a cut is enough; the minimum keeps a start past
        // the end from lengthening the file.
        truncate (std::min ((long) start, oldEnd));
        return;
    }

    if (! moveBytes (from, (long) start))
    {
        failed = true;
        return;
    }

    truncate (oldEnd - (long) size);
}

void ZelvoTagFileStream::seek (long offset, Position p)
{
    const auto base = p == Beginning ? 0L : p == Current ? position : length();
    // Clamped at zero only, so a position past the end is allowed. From the end, -128 in a file of
    // 1000 bytes gives 872.
    position = std::max (0L, base + offset);
}

long ZelvoTagFileStream::length()
{
    const auto bytes = file.getLength();

    if (bytes < 0)
    {
        failed = true;
        return 0;
    }

    return (long) bytes;
}

void ZelvoTagFileStream::truncate (long size)
{
    // A truncate that failed may have cut the file all the same.
    changed = true;
    lowestChange = std::min (lowestChange, size);

    if (! file.truncate ((int64) size))
        failed = true;
}

const juce::String& ZelvoTagFileStream::getError() const
{
    return file.getError();
}

bool ZelvoTagFileStream::takeBackAppend (long length)
{
    // Refused, with the file left alone, if any change was aimed below `length`, since cutting the
    // end off would not restore those bytes.
    if (lowestChange < length || ! file.takeBackAppend ((juce::int64) length))
        return false;

    failed = changed = false;
    lowestChange = std::numeric_limits<long>::max();
    return true;
}
