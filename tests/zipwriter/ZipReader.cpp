#include "ZipReader.h"

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

namespace {

bool readEntryData(const Bytes& archive, ZipEntryView& e, std::string& error)
{
    const size_t at = e.localHeaderOffset;
    if (at + 30 > archive.size() || le32(&archive[at]) != 0x04034B50) {
        error = e.name + ": no local header";
        return false;
    }
    const uint8_t* h = &archive[at];
    const uint16_t nameLength = le16(h + 26), extraLength = le16(h + 28);
    e.localFlags = le16(h + 6);
    if (le16(h + 4) != e.versionNeeded || le16(h + 8) != e.method || le16(h + 10) != e.dosTime ||
        le16(h + 12) != e.dosDate || le32(h + 14) != e.crc || le32(h + 18) != e.compressedSize ||
        le32(h + 22) != e.uncompressedSize || e.localFlags != e.flags) {
        error = e.name + ": local header differs from the central record";
        return false;
    }
    const size_t dataAt = at + 30 + nameLength + extraLength;
    if (dataAt + e.compressedSize > archive.size() ||
        std::string(archive.begin() + static_cast<long>(at + 30), archive.begin() + static_cast<long>(at + 30 + nameLength)) != e.name) {
        error = e.name + ": local name or data out of place";
        return false;
    }
    e.localExtra.assign(archive.begin() + static_cast<long>(at + 30 + nameLength), archive.begin() + static_cast<long>(dataAt));
    const Bytes raw(archive.begin() + static_cast<long>(dataAt), archive.begin() + static_cast<long>(dataAt + e.compressedSize));
    if (e.method == 0) {
        e.data = raw;
    } else if (e.method != 8 || !inflateRaw(raw, e.data)) {
        error = e.name + ": data does not inflate";
        return false;
    }
    if (e.data.size() != e.uncompressedSize || zlibCrc(e.data) != e.crc) {
        error = e.name + ": size or CRC mismatch";
        return false;
    }
    return true;
}

}  // namespace

bool readZip(const Bytes& archive, ZipView& view, std::string& error)
{
    if (archive.size() < 22 || le32(&archive[archive.size() - 22]) != 0x06054B50) {
        error = "no end record at the end";
        return false;
    }
    const uint8_t* end = &archive[archive.size() - 22];
    const uint16_t count = le16(end + 10);
    view.directorySize = le32(end + 12);
    view.directoryOffset = le32(end + 16);
    if (le16(end + 8) != count || le16(end + 20) != 0 ||
        static_cast<uint64_t>(view.directoryOffset) + view.directorySize != archive.size() - 22) {
        error = "end record does not match the directory";
        return false;
    }
    size_t at = view.directoryOffset;
    for (unsigned i = 0; i < count; ++i) {
        if (at + 46 > archive.size() || le32(&archive[at]) != 0x02014B50) {
            error = "bad central record " + std::to_string(i);
            return false;
        }
        const uint8_t* c = &archive[at];
        ZipEntryView e{};
        e.versionMadeBy = le16(c + 4), e.versionNeeded = le16(c + 6), e.flags = le16(c + 8), e.method = le16(c + 10);
        e.dosTime = le16(c + 12), e.dosDate = le16(c + 14), e.crc = le32(c + 16);
        e.compressedSize = le32(c + 20), e.uncompressedSize = le32(c + 24);
        const uint16_t nameLength = le16(c + 28), extraLength = le16(c + 30), commentLength = le16(c + 32);
        e.externalAttributes = le32(c + 38), e.localHeaderOffset = le32(c + 42);
        if (commentLength != 0 || le16(c + 34) != 0 || le16(c + 36) != 0) {
            error = "unexpected comment, disk or internal attributes";
            return false;
        }
        e.name.assign(reinterpret_cast<const char*>(c + 46), nameLength);
        e.centralExtra.assign(c + 46 + nameLength, c + 46 + nameLength + extraLength);
        if (!readEntryData(archive, e, error))
            return false;
        view.entries.push_back(e);
        at += 46u + nameLength + extraLength + commentLength;
    }
    if (at != view.directoryOffset + view.directorySize) {
        error = "directory size mismatch";
        return false;
    }
    return true;
}
