/*
 * Parses a ZIP archive held in memory and rejects it at the first inconsistency. Control starts
 * from the back: readZip has readEnd locate the directory, walks its central records, and passes
 * each entry to readEntryData, which compares the local header and unpacks the data. takeZip64 and
 * markedValues serve both kinds of header, putting 64-bit values in place of 32-bit markers before
 * sizes and offsets are used. A failed check returns false with a message in error, and the view
 * keeps what was filled in until then.
 */
#include "ZipReader.h"

// These read little-endian numbers byte by byte, so neither alignment nor the host's byte order
// matters: 50 4B 03 04 gives 0x04034B50. The casts in the wider two come before the shift, so that
// no high bits are lost.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

namespace {

constexpr uint32_t kMarker = 0xFFFFFFFF;

// Splits the ZIP64 extra field off an extra block. Each value whose 32-bit field is the marker
// (pointers to them, in order) is taken from it; false when it is missing, short or doubled.
bool takeZip64(const uint8_t* extra, size_t length, Bytes& rest, bool& found, std::vector<uint64_t*> values)
{
    found = false;
    rest.clear();
    // An extra block is a run of fields, each with a 2-byte id, a 2-byte size and then its data.
    // One to three bytes left at the end cannot form a field and are passed over.
    for (size_t at = 0; at + 4 <= length;) {
        const uint16_t id = le16(extra + at), size = le16(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        if (id == 0x0001) {
            // A field longer than the marked values need is accepted. With two values marked, size
            // must be at least 16, and they are read 4 and 12 bytes from the start of the field.
            if (found || size < 8 * values.size())
                return false;
            found = true;
            for (size_t i = 0; i < values.size(); ++i)
                *values[i] = le64(extra + at + 4 + 8 * i);
        } else {
            // Other fields are kept whole, header included, for tests to look at.
            rest.insert(rest.end(), extra + at, extra + at + 4 + size);
        }
        at += 4u + size;
    }
    // With no value marked the field is optional, yet found still tells the caller that it was
    // there.
    return found || values.empty();
}

// Keeps the caller's order, which must be the order of values in the ZIP64 field: uncompressed
// size, compressed size, then offset. A value of exactly 0xFFFFFFFF counts as marked, so it too
// has to come from the field.
std::vector<uint64_t*> markedValues(std::initializer_list<uint64_t*> fields)
{
    std::vector<uint64_t*> marked;
    for (uint64_t* field : fields) {
        if (*field == kMarker)
            marked.push_back(field);
    }
    return marked;
}

// Expects e to hold the central record's values with any ZIP64 ones already resolved, since the
// offset leads to the local header and the sizes are compared with it. Fills in the local extra
// fields, the flags and the unpacked data.
bool readEntryData(const Bytes& archive, ZipEntryView& e, std::string& error)
{
    const uint64_t at = e.localHeaderOffset;
    if (at + 30 > archive.size() || le32(&archive[at]) != 0x04034B50) {
        error = e.name + ": no local header";
        return false;
    }
    const uint8_t* h = &archive[at];
    const uint16_t nameLength = le16(h + 26), extraLength = le16(h + 28);
    const uint64_t dataAt = at + 30 + nameLength + extraLength;
    if (dataAt > archive.size()) {
        error = e.name + ": local header out of place";
        return false;
    }
    uint64_t compressed = le32(h + 18), uncompressed = le32(h + 22);
    // A local ZIP64 field must carry both sizes, so it is refused unless both 32-bit fields are
    // markers; in a central record one may stand alone.
    if (!takeZip64(h + 30 + nameLength, extraLength, e.localExtra, e.localZip64,
                   markedValues({&uncompressed, &compressed})) ||
        (e.localZip64 && (le32(h + 18) != kMarker || le32(h + 22) != kMarker))) {
        error = e.name + ": bad local ZIP64 extra field";
        return false;
    }
    e.localFlags = le16(h + 6);
    // The local header must already hold the final CRC and sizes. An entry that leaves them zero
    // there and gives them after its data is refused unless they really are zero.
    if (le16(h + 4) != e.versionNeeded || le16(h + 8) != e.method || le16(h + 10) != e.dosTime ||
        le16(h + 12) != e.dosDate || le32(h + 14) != e.crc || compressed != e.compressedSize ||
        uncompressed != e.uncompressedSize || e.localFlags != e.flags) {
        error = e.name + ": local header differs from the central record";
        return false;
    }
    if (dataAt + e.compressedSize > archive.size() ||
        std::string(archive.begin() + static_cast<long>(at + 30), archive.begin() + static_cast<long>(at + 30 + nameLength)) != e.name) {
        error = e.name + ": local name or data out of place";
        return false;
    }
    const Bytes raw(archive.begin() + static_cast<long>(dataAt), archive.begin() + static_cast<long>(dataAt + e.compressedSize));
    // Method 0 is stored and 8 is deflate; any other fails here with the same message as damaged
    // data.
    if (e.method == 0) {
        e.data = raw;
    } else if (e.method != 8 || !inflateRaw(raw, e.data)) {
        error = e.name + ": data does not inflate";
        return false;
    }
    // Also catches a stored entry whose two sizes differ, as its data was cut to the compressed
    // size.
    if (e.data.size() != e.uncompressedSize || zlibCrc(e.data) != e.crc) {
        error = e.name + ": size or CRC mismatch";
        return false;
    }
    return true;
}

// The directory's place and entry count from the end record, or from the ZIP64 end record
// when a locator precedes the end record.
bool readEnd(const Bytes& archive, ZipView& view, uint64_t& count, std::string& error)
{
    // The end record's 22 bytes must be the last in the archive, so one followed by an archive
    // comment is not found.
    if (archive.size() < 22 || le32(&archive[archive.size() - 22]) != 0x06054B50) {
        error = "no end record at the end";
        return false;
    }
    const uint64_t endAt = archive.size() - 22;
    const uint8_t* end = &archive[endAt];
    count = le16(end + 10);
    view.directorySize = le32(end + 12);
    view.directoryOffset = le32(end + 16);
    uint64_t recordsEnd = endAt;
    // The locator takes the 20 bytes before the end record and the ZIP64 end record the 56 before
    // that. In a 1000-byte archive the three start at 978, 958 and 902.
    view.zip64End = endAt >= 20 + 56 && le32(&archive[endAt - 20]) == 0x07064B50;
    if (view.zip64End) {
        const uint64_t zip64At = le64(&archive[endAt - 20 + 8]);
        const uint8_t* z = &archive[zip64At];
        // The record must sit directly before its locator. Its own length field leaves out the
        // first 12 bytes, hence 44 for 56. Both entry counts must agree, and the locator must name
        // a single disk.
        if (zip64At != endAt - 20 - 56 || le32(z) != 0x06064B50 || le64(z + 4) != 44 || le16(z + 14) != 45 ||
            le64(z + 24) != le64(z + 32) || le32(&archive[endAt - 20 + 16]) != 1) {
            error = "bad ZIP64 end record or locator";
            return false;
        }
        const uint64_t zip64Count = le64(z + 32);
        // Each classic field holds either its marker or the same value as the ZIP64 record. For
        // 70000 entries the classic count is 0xFFFF and the ZIP64 one 70000.
        if ((count != 0xFFFF && count != zip64Count) ||
            (view.directorySize != kMarker && view.directorySize != le64(z + 40)) ||
            (view.directoryOffset != kMarker && view.directoryOffset != le64(z + 48))) {
            error = "end record differs from the ZIP64 end record";
            return false;
        }
        count = zip64Count, view.directorySize = le64(z + 40), view.directoryOffset = le64(z + 48);
        recordsEnd = zip64At;
    }
    // The directory must end exactly where the end records begin, which is the ZIP64 end record if
    // there is one, so no gap is allowed between them.
    if (le16(end + 8) != le16(end + 10) || le16(end + 20) != 0 ||
        view.directoryOffset + view.directorySize != recordsEnd) {
        error = "end record does not match the directory";
        return false;
    }
    return true;
}

}  // namespace

// Entries are appended to the view without clearing it, so pass a fresh one.
bool readZip(const Bytes& archive, ZipView& view, std::string& error)
{
    uint64_t count = 0;
    if (!readEnd(archive, view, count, error))
        return false;
    uint64_t at = view.directoryOffset;
    for (uint64_t i = 0; i < count; ++i) {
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
        // The fields are resolved in place, so the local offset is a full 64-bit value before
        // readEntryData follows it.
        if (!takeZip64(c + 46 + nameLength, extraLength, e.centralExtra, e.centralZip64,
                       markedValues({&e.uncompressedSize, &e.compressedSize, &e.localHeaderOffset}))) {
            error = e.name + ": bad central ZIP64 extra field";
            return false;
        }
        if (!readEntryData(archive, e, error))
            return false;
        view.entries.push_back(e);
        at += 46u + nameLength + extraLength + commentLength;
    }
    // The records must fill the directory exactly; this catches an entry count lower than the
    // number of records present.
    if (at != view.directoryOffset + view.directorySize) {
        error = "directory size mismatch";
        return false;
    }
    return true;
}
