/*
 * Parses the header in front of an entry's data and compares it with the entry's central record.
 * Reading goes in two steps, the 30 fixed bytes and then the name and extra field whose lengths
 * they give; the 64-bit extra field then corrects the sizes. The comparison works on these kept
 * values alone and doesn't touch the stream again. A header that can't be read whole gives no
 * object, never a half-filled one.
 */
#include "engine/archive/ZelvoLocalHeader.h"

#include <vector>

namespace
{
const uint32 localHeaderSignature = 0x04034b50;
const int fixedBytes = 30;
const int dataDescriptorFlag = 1 << 3;
const uint32 inZip64Extra = 0xffffffff;
const int zip64ExtraId = 0x0001;

uint32 le32 (const uint8* p)  { return ByteOrder::littleEndianInt (p); }
int le16 (const uint8* p)     { return (int) ByteOrder::littleEndianShort (p); }
} // namespace

std::optional<ZelvoLocalHeader> ZelvoLocalHeader::read (InputStream& archive, int64 offset)
{
    uint8 fixed[fixedBytes];

    if (offset < 0 || ! archive.setPosition (offset) || archive.read (fixed, fixedBytes) != fixedBytes
        || le32 (fixed) != localHeaderSignature)
        return std::nullopt;

    // Both lengths are 16-bit, so the buffer holds at most 131070 bytes and the sum can't overflow
    // an int.
    const auto nameBytes = le16 (fixed + 26), extraBytes = le16 (fixed + 28);
    std::vector<uint8> variable ((size_t) (nameBytes + extraBytes));

    if (archive.read (variable.data(), (int) variable.size()) != (int) variable.size())
        return std::nullopt;

    ZelvoLocalHeader h;
    h.flags = le16 (fixed + 6);
    h.method = le16 (fixed + 8);
    h.crc = le32 (fixed + 14);
    h.compressedSize = le32 (fixed + 18);
    h.uncompressedSize = le32 (fixed + 22);
    h.name.assign (reinterpret_cast<const char*> (variable.data()), (size_t) nameBytes);
    h.totalBytes = fixedBytes + nameBytes + extraBytes;
    // Must follow the two size fields: their marker value 0xffffffff decides which 64-bit values
    // are looked for.
    h.readZip64Sizes (variable.data() + nameBytes, (size_t) extraBytes);
    return h;
}

void ZelvoLocalHeader::readZip64Sizes (const uint8* extra, size_t extraBytes)
{
    for (size_t at = 0; at + 4 <= extraBytes;)
    {
        const auto id = le16 (extra + at);
        const auto bytes = (size_t) le16 (extra + at + 2);
        at += 4;

        // A block that claims more bytes than are left ends the walk, and the sizes stay as the
        // fixed fields gave them.
        if (at + bytes > extraBytes)
            return;

        if (id == zip64ExtraId)
        {
            // Only the sizes the fixed fields could not hold, in this order.
            size_t field = at;

            // With both sizes marked, the uncompressed one is read at byte 0 of the block and the
            // compressed one at byte 8; with only the compressed one marked, it stands at byte 0.
            for (auto* size : { &uncompressedSize, &compressedSize })
            {
                if (*size != inZip64Extra)
                    continue;

                if (field + 8 > at + bytes)
                    return;

                *size = (int64) ByteOrder::littleEndianInt64 (extra + field);
                field += 8;
            }

            return;
        }

        at += bytes;
    }
}

bool ZelvoLocalHeader::agreesWith (const ZelvoZipEntry& entry) const
{
    if (name != entry.storedName || method != entry.method)
        return false;

    // Writers that stream leave what they don't know yet zero, each field on its
    // own: a pipe's writer knows the size it read, not the one it packed.
    const bool descriptorFollows = (flags & dataDescriptorFlag) != 0;
    // With the flag set, a local size of 0 passes beside a central 500, but a local 400 fails with
    // or without the flag.
    const auto agree = [descriptorFollows] (int64 local, int64 central)
    {
        return local == central || (descriptorFollows && local == 0);
    };

    return agree (crc, entry.crc) && agree (compressedSize, entry.compressedSize)
        && agree (uncompressedSize, entry.uncompressedSize);
}
