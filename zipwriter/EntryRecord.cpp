/*
 * Fills an entry's fields from its name and source, and writes them as a local header or central
 * record. start sets what is known before reading, and complete replaces the CRC and sizes once
 * the data is encoded. zip64Sizes is settled in start, while the need for a ZIP64 offset is worked
 * out from localHeaderOffset at each call. That offset must therefore be set before either record
 * is written or measured.
 */
#include "zipwriter/EntryRecord.h"

#include "zipwriter/RecordBytes.h"

namespace zw {

namespace {

// DOS date and time (date in the upper half) of a UTC time, held to the range the fields can
// express: earlier times give 1980-01-01 00:00:00, later ones 2107-12-31 23:59:58.
uint32_t dosDateTimeOf(int64_t unixSeconds)
{
    constexpr uint32_t kEarliest = (((0u << 9) | (1u << 5) | 1u) << 16);
    constexpr uint32_t kLatest = (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
    CalendarTime t{};
    // When the time has no calendar form, its sign tells which end of the range to use.
    if (!utcCalendar(unixSeconds, t))
        return unixSeconds < 0 ? kEarliest : kLatest;
    if (t.year < 1980)
        return kEarliest;
    if (t.year > 2107)
        return kLatest;
    // For 2024-03-15 the date is 44 << 9 | 3 << 5 | 15, or 0x586F. Seconds are stored in units of
    // two, so 13:45:31 gives 0x6DAF and reads back as 13:45:30.
    const auto date = static_cast<uint32_t>(((t.year - 1980) & 0x7F) << 9 | (t.month & 0x0F) << 5 | (t.day & 0x1F));
    const auto time = static_cast<uint32_t>(t.hour << 11 | (t.minute & 0x3F) << 5 | (t.second / 2));
    return date << 16 | time;
}

uint32_t attributesOf(const FileInfo& info)
{
    // The Windows bits that are kept and the Unix mode bits share one field. Owner read is set for
    // every entry, and owner write follows from the absence of the read-only bit.
    const uint32_t windows = info.attributes & kAttrKeptMask;
    uint32_t attributes = windows | kUnixOwnerRead;
    attributes |= (windows & kAttrDirectory) ? kUnixDirectory : kUnixRegularFile;
    if ((windows & kAttrReadOnly) == 0)
        attributes |= kUnixOwnerWrite;
    if (info.ownerExecutable)
        attributes |= kUnixOwnerExecute;
    return attributes;
}

// Whether the data of a source of sourceSize bytes may reach what a classic field cannot hold.
// A stored entry's data is the source; deflate may lengthen data it cannot shrink.
bool mayNeedZip64Sizes(uint16_t method, uint64_t sourceSize)
{
    // The estimate leans towards ZIP64, since the choice cannot change later. An unneeded ZIP64
    // field costs a few bytes, but without one largestSize holds the entry to kMaxClassicValue.
    const uint64_t growth = method == kMethodStored ? 0 : sourceSize >> kDeflateGrowthShift;
    return sourceSize + growth > kMaxClassicValue;
}

uint32_t classicField(uint64_t value, bool inZip64Extra)
{
    // The marker sends a reader to the ZIP64 extra field for the real value.
    return inZip64Extra ? kZip64Marker32 : static_cast<uint32_t>(value);
}

}  // namespace

EntryRecord EntryRecord::start(const EntryName& name, const FileInfo& info)
{
    // Zeroes the fields not set below, including the CRC and localHeaderOffset.
    EntryRecord record{};
    record.method = name.method();
    record.flags = static_cast<uint16_t>(kFlagDataDescriptor | (name.utf8 ? kFlagUtf8Name : 0));
    record.dosDateTime = dosDateTimeOf(info.lastWrite);
    // The deflated size is unknown until complete supplies it.
    record.compressedSize = record.method == kMethodStored ? info.size : 0;
    record.uncompressedSize = info.size;
    record.externalAttributes = attributesOf(info);
    record.lastWrite = static_cast<uint32_t>(info.lastWrite);
    record.lastAccess = static_cast<uint32_t>(info.lastAccess);
    record.creation = static_cast<uint32_t>(info.creation);
    record.nameLength = static_cast<uint16_t>(name.length);
    record.zip64Sizes = mayNeedZip64Sizes(record.method, info.size);
    return record;
}

void EntryRecord::rename(const EntryName& name)
{
    nameLength = static_cast<uint16_t>(name.length);
    // The old UTF-8 mark is cleared first so that it cannot outlive the old name. method stays as
    // it was, even if the new suffix would choose another.
    flags = static_cast<uint16_t>((flags & ~kFlagUtf8Name) | (name.utf8 ? kFlagUtf8Name : 0));
}

void EntryRecord::complete(const EntryEncoder& encoder)
{
    crc = encoder.crc();
    compressedSize = encoder.dataBytes();
    uncompressedSize = encoder.bytesRead();
    // None of these changes affects localHeaderSize, so a header written earlier can be
    // overwritten in place with the final values.
    flags = static_cast<uint16_t>(flags & ~kFlagDataDescriptor);
}

uint16_t EntryRecord::versionNeeded() const
{
    return zip64Sizes || offsetNeedsZip64() ? kVersionNeededZip64 : kVersionNeeded;
}

uint32_t EntryRecord::localHeaderSize() const
{
    return kLocalHeaderSize + nameLength + (zip64Sizes ? kZip64LocalExtraSize : 0) + kLocalExtraSize;
}

uint32_t EntryRecord::centralZip64ExtraSize() const
{
    // The two sizes go in together and the offset on its own. With both, the field is
    // kExtraHeaderSize + 24 bytes; with neither, it is left out, header included.
    const uint32_t values = (zip64Sizes ? 2 : 0) + (offsetNeedsZip64() ? 1 : 0);
    return values == 0 ? 0 : kExtraHeaderSize + 8 * values;
}

uint32_t EntryRecord::centralRecordSize() const
{
    return kCentralHeaderSize + nameLength + centralZip64ExtraSize() + kCentralExtraSize;
}

// From the version needed to the extra field length, the local header and the central record agree.
void EntryRecord::sharedFields(RecordBytes& out, uint32_t extraLength) const
{
    out.u16(versionNeeded());
    out.u16(flags);
    out.u16(method);
    // The time in the lower half goes first, then the date.
    out.u16(static_cast<uint16_t>(dosDateTime));
    out.u16(static_cast<uint16_t>(dosDateTime >> 16));
    out.u32(crc);
    out.u32(classicField(compressedSize, zip64Sizes));
    out.u32(classicField(uncompressedSize, zip64Sizes));
    out.u16(nameLength);
    out.u16(static_cast<uint16_t>(extraLength));
}

uint32_t EntryRecord::localHeader(const char* name, uint8_t* buffer) const
{
    RecordBytes out(buffer);
    const uint32_t zip64Extra = zip64Sizes ? kZip64LocalExtraSize : 0;
    out.u32(kLocalHeaderSignature);
    sharedFields(out, zip64Extra + kLocalExtraSize);
    out.bytes(name, nameLength);
    if (zip64Sizes) {
        out.u16(kZip64ExtraId);
        // The length recorded in an extra field leaves out its own id and length.
        out.u16(static_cast<uint16_t>(zip64Extra - kExtraHeaderSize));
        // The uncompressed size comes first here, the reverse of the order in sharedFields.
        out.u64(uncompressedSize);
        out.u64(compressedSize);
    }
    out.u16(kExtendedTimestampId);
    out.u16(kLocalExtraSize - kExtraHeaderSize);
    out.u8(kTimestampFlags);
    out.u32(lastWrite);
    out.u32(lastAccess);
    out.u32(creation);
    return out.size();
}

uint32_t EntryRecord::centralRecord(const char* name, uint8_t* buffer) const
{
    RecordBytes out(buffer);
    const uint32_t zip64Extra = centralZip64ExtraSize();
    out.u32(kCentralHeaderSignature);
    out.u16(versionNeeded() == kVersionNeededZip64 ? kVersionMadeByZip64 : kVersionMadeBy);
    sharedFields(out, zip64Extra + kCentralExtraSize);
    out.u16(0);  // comment length
    out.u16(0);  // disk number start
    out.u16(0);  // internal attributes
    out.u32(externalAttributes);
    out.u32(classicField(localHeaderOffset, offsetNeedsZip64()));
    out.bytes(name, nameLength);
    if (zip64Extra != 0) {
        out.u16(kZip64ExtraId);
        out.u16(static_cast<uint16_t>(zip64Extra - kExtraHeaderSize));
        // A value appears here only if its classic field holds the marker. These conditions must
        // match those passed to classicField, or a reader would take one value for another.
        if (zip64Sizes) {
            out.u64(uncompressedSize);
            out.u64(compressedSize);
        }
        if (offsetNeedsZip64())
            out.u64(localHeaderOffset);
    }
    out.u16(kExtendedTimestampId);
    out.u16(kCentralExtraSize - kExtraHeaderSize);
    // The flags byte is the same as in the local header, although only the last write time follows
    // here.
    out.u8(kTimestampFlags);
    out.u32(lastWrite);
    return out.size();
}

}  // namespace zw
