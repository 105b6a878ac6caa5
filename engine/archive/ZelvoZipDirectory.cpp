/*
 * Reads an archive's classic central directory and the length of each local header directly from
 * the file. The constructor does all of it, and getEntry afterwards only looks records up. The end
 * record found in the file's tail gives the directory's place and count; the records are then
 * parsed in order, and last each one's local header is visited. A 64-bit archive only sets the
 * zip64 flag and gets no entries.
 */
#include "engine/archive/ZelvoZipDirectory.h"

namespace
{
const uint32 endRecordSignature = 0x06054b50, centralHeaderSignature = 0x02014b50,
             zip64LocatorSignature = 0x07064b50, localHeaderSignature = 0x04034b50;
const int endRecordBytes = 22, centralHeaderBytes = 46, zip64LocatorBytes = 20, localHeaderBytes = 30;
const int64 longestComment = 65535;

uint32 le32 (const uint8* p)  { return ByteOrder::littleEndianInt (p); }
int le16 (const uint8* p)     { return (int) ByteOrder::littleEndianShort (p); }

// The end record nearest the end of the archive, as the framework finds it.
int64 findEndRecord (InputStream& in, MemoryBlock& tail)
{
    const auto length = in.getTotalLength();
    const auto start = jmax ((int64) 0, length - endRecordBytes - longestComment);

    if (! in.setPosition (start) || in.readIntoMemoryBlock (tail, (ssize_t) (length - start)) != (size_t) (length - start))
        return -1;

    const auto* bytes = static_cast<const uint8*> (tail.getData());

    // Starts at the last place where a whole 22-byte record fits. A shorter tail makes this
    // negative, and the answer is -1.
    for (auto i = (int64) tail.getSize() - endRecordBytes; i >= 0; --i)
        if (le32 (bytes + i) == endRecordSignature)
            return i;

    return -1;
}
} // namespace

ZelvoZipDirectory::ZelvoZipDirectory (const File& archive)
{
    FileInputStream in (archive);

    // An archive that can't be opened leaves no entries, so getEntry answers null for any index.
    if (in.openedOk())
        read (in);
}

void ZelvoZipDirectory::read (InputStream& in)
{
    MemoryBlock tail;
    const auto at = findEndRecord (in, tail);

    if (at < 0)
        return;

    const auto* end = static_cast<const uint8*> (tail.getData()) + at;
    const auto count = le16 (end + 10);
    auto offset = (int64) le32 (end + 16);
    // The locator is looked for in the loaded tail, so 20 bytes must lie in front of the end
    // record before they are read.
    const bool hasLocator = at >= zip64LocatorBytes && le32 (end - zip64LocatorBytes) == zip64LocatorSignature;

    // A count of 0xffff or an offset of 0xffffffff says that the real value stands in the 64-bit
    // record, so following the classic fields would lead to the wrong place.
    if (hasLocator || count == 0xffff || offset == 0xffffffff)
    {
        zip64 = true;
        return;
    }

    MemoryBlock directory;
    in.setPosition (offset);
    // Loads everything up to the end of the file; the count and the signatures end the walk. An
    // offset past the end is held at 0 bytes, since a negative length would mean the whole rest of
    // the stream.
    in.readIntoMemoryBlock (directory, (ssize_t) jmax ((int64) 0, in.getTotalLength() - offset));

    // Some writers point just past the directory's first signature.
    if (offset >= 4
        && (directory.getSize() < 4 || le32 (static_cast<const uint8*> (directory.getData())) != centralHeaderSignature))
    {
        // With the first signature at 1000 and a recorded offset of 1004, this goes back to 1000.
        // If no signature stands there either, the loop below stops at its first record.
        offset -= 4;
        in.setPosition (offset);
        // readIntoMemoryBlock appends, so the bytes of the first try must go.
        directory.reset();
        in.readIntoMemoryBlock (directory, (ssize_t) jmax ((int64) 0, in.getTotalLength() - offset));
    }

    directoryStart = offset;

    const auto* bytes = static_cast<const uint8*> (directory.getData());
    size_t pos = 0;

    // The size check covers the fixed 46 bytes, so every field read below lies in the buffer. A
    // directory that ends early or breaks off keeps the records parsed so far.
    for (int i = 0; i < count && pos + centralHeaderBytes <= directory.getSize(); ++i)
    {
        const auto* h = bytes + pos;

        if (le32 (h) != centralHeaderSignature)
            break;

        Entry e;
        e.flags = le16 (h + 8);
        e.method = le16 (h + 10);
        e.crc = le32 (h + 16);
        e.compressedSize = (int64) le32 (h + 20);
        e.uncompressedSize = (int64) le32 (h + 24);
        e.localHeaderOffset = (int64) le32 (h + 42);
        entries.push_back (e);
        // A 9-byte name without extra field or comment moves on by 46 + 9 = 55 bytes. A length
        // that leads past the end is caught by the loop's condition on the next turn.
        pos += (size_t) (centralHeaderBytes + le16 (h + 28) + le16 (h + 30) + le16 (h + 32));
    }

    readLocalHeaders (in);
}

void ZelvoZipDirectory::readLocalHeaders (InputStream& in)
{
    for (auto& e : entries)
    {
        uint8 h[localHeaderBytes];

        // Read as the framework reads it: its own name and extra lengths, which
        // may differ from the directory's, place the data.
        if (in.setPosition (e.localHeaderOffset) && in.read (h, localHeaderBytes) == localHeaderBytes
            && le32 (h) == localHeaderSignature)
            e.localHeaderBytes = localHeaderBytes + le16 (h + 26) + le16 (h + 28);
    }
}

const ZelvoZipDirectory::Entry* ZelvoZipDirectory::getEntry (int index) const noexcept
{
    // The pointer leads into `entries`, so it must not outlive this object. Null stands for an
    // index without a record.
    return index >= 0 && (size_t) index < entries.size() ? &entries[(size_t) index] : nullptr;
}
