/*
 * Reads the central directory straight from the archive's bytes and keeps one local header offset
 * for each record. The constructor first finds the directory's start and record count, from the
 * end record or its 64-bit form, then walks the records in order, so an offset's index is its
 * record's position. A failure in either step leaves the list empty, and so does an archive
 * without records; a caller tells the two apart by comparing the list's size with a count from
 * elsewhere.
 */
#include "engine/archive/ZelvoLocalHeaderOffsets.h"

namespace
{
const uint32 endRecordSignature = 0x06054b50, zip64EndRecordSignature = 0x06064b50,
             zip64LocatorSignature = 0x07064b50, centralHeaderSignature = 0x02014b50;
const int endRecordBytes = 22, zip64LocatorBytes = 20, zip64EndRecordBytes = 56, centralHeaderBytes = 46;
const int64 longestComment = 65535;
const uint32 inZip64Extra = 0xffffffff;
const int zip64ExtraId = 0x0001;

uint32 le32 (const uint8* p)  { return ByteOrder::littleEndianInt (p); }
int le16 (const uint8* p)     { return (int) ByteOrder::littleEndianShort (p); }
int64 le64 (const uint8* p)   { return (int64) ByteOrder::littleEndianInt64 (p); }

bool readAt (InputStream& in, int64 at, void* dest, int bytes)
{
    return at >= 0 && in.setPosition (at) && in.read (dest, bytes) == bytes;
}

// The offset of a record's local header, from its 64-bit extra field when the
// record's own field says it stands there. The extra field holds only the
// fields too large for theirs, sizes first.
int64 zip64Offset (const uint8* record, const uint8* extra, size_t extraBytes)
{
    for (size_t at = 0; at + 4 <= extraBytes;)
    {
        const auto id = le16 (extra + at);
        const auto bytes = (size_t) le16 (extra + at + 2);
        at += 4;

        if (at + bytes > extraBytes)
            return -1;

        if (id == zip64ExtraId)
        {
            // The offset stands behind whichever sizes are marked as too large. With both marked,
            // skipped is 2, so the offset is read at byte 16 and the block needs 24 bytes; with
            // neither marked it is the first 8 bytes.
            const auto skipped = (size_t) (le32 (record + 24) == inZip64Extra) + (size_t) (le32 (record + 20) == inZip64Extra);
            return 8 * (skipped + 1) <= bytes ? le64 (extra + at + 8 * skipped) : -1;
        }

        at += bytes;
    }

    return -1;
}
} // namespace

ZelvoLocalHeaderOffsets::ZelvoLocalHeaderOffsets (InputStream& archive)
{
    int64 count = 0;

    // A walk that fails midway has already stored some offsets. They are dropped, so that the list
    // is either whole or empty.
    if (! findDirectory (archive, count) || ! readRecords (archive, count))
        offsets.clear();
}

bool ZelvoLocalHeaderOffsets::findDirectory (InputStream& archive, int64& count)
{
    const auto length = archive.getTotalLength();
    // The end record can stand at most 22 + 65535 = 65557 bytes before the end, so no more than
    // that is loaded; a smaller file is loaded from 0.
    const auto start = jmax ((int64) 0, length - endRecordBytes - longestComment);
    MemoryBlock tail;

    if (! archive.setPosition (start) || archive.readIntoMemoryBlock (tail, (ssize_t) (length - start)) != (size_t) (length - start))
        return false;

    const auto* bytes = static_cast<const uint8*> (tail.getData());
    // Negative when the tail is shorter than an end record; the search is then skipped and the
    // directory counts as not found.
    auto at = (int64) tail.getSize() - endRecordBytes;

    // The end record nearest the end, as libzip takes it for an archive
    // without a comment that imitates one.
    while (at >= 0 && le32 (bytes + at) != endRecordSignature)
        --at;

    if (at < 0)
        return false;

    const auto* end = bytes + at;
    count = le16 (end + 10);
    directoryStart = (int64) le32 (end + 16);
    uint8 locator[zip64LocatorBytes], zip64End[zip64EndRecordBytes];
    // The index in the tail is turned into a position in the file. The locator stands directly in
    // front of the end record; finding none there is the normal case of a classic archive, whose
    // values are already set.
    const auto locatorAt = start + at - zip64LocatorBytes;

    if (! readAt (archive, locatorAt, locator, zip64LocatorBytes) || le32 (locator) != zip64LocatorSignature)
        return true;

    if (! readAt (archive, le64 (locator + 8), zip64End, zip64EndRecordBytes) || le32 (zip64End) != zip64EndRecordSignature)
        return false;

    // Once a locator is found, the 64-bit record's values replace the classic ones, whether or not
    // those were marked as too large.
    count = le64 (zip64End + 32);
    directoryStart = le64 (zip64End + 48);
    return true;
}

bool ZelvoLocalHeaderOffsets::readRecords (InputStream& archive, int64 count)
{
    if (! archive.setPosition (directoryStart))
        return false;

    // Each record's fixed part and variable part are read in turn, through one buffer.
    BufferedInputStream in (archive, 65536);
    // Three 16-bit lengths come to at most 196605 bytes, so one buffer of 196608 serves every
    // record without a check.
    HeapBlock<uint8> variable (3 * 65536);
    // The count is the archive's own claim: one above 1048576 reserves only that many places, and
    // the list grows further as records are really read.
    offsets.reserve ((size_t) jmin (count, (int64) 1 << 20));

    for (int64 i = 0; i < count; ++i)
    {
        uint8 record[centralHeaderBytes];

        if (in.read (record, centralHeaderBytes) != centralHeaderBytes || le32 (record) != centralHeaderSignature)
            return false;

        const auto nameBytes = le16 (record + 28), extraBytes = le16 (record + 30), commentBytes = le16 (record + 32);
        const auto variableBytes = nameBytes + extraBytes + commentBytes;

        // The name and comment are read as well, though unused, because this brings the stream to
        // the next record.
        if (in.read (variable.get(), variableBytes) != variableBytes)
            return false;

        auto offset = (int64) le32 (record + 42);

        if (offset == inZip64Extra)
            offset = zip64Offset (record, variable.get() + nameBytes, (size_t) extraBytes);

        // An offset that couldn't be found is stored as -1 and not left out, which keeps the later
        // indexes in step with their records. ZelvoLocalHeader::read answers none for it.
        offsets.push_back (offset);
    }

    return true;
}
