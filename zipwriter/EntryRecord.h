#pragma once

// What the archive records about one entry, and its local header and central record in the
// classic or the ZIP64 form, whichever its sizes and offset need.

#include <cstdint>

#include "zipwriter/EntryEncoder.h"
#include "zipwriter/EntryName.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipFormat.h"

namespace zw {

class RecordBytes;

struct EntryRecord {
    static constexpr uint32_t kMaxLocalHeaderBytes =
        kLocalHeaderSize + kMaxNameBytes + kZip64LocalExtraSize + kLocalExtraSize;
    static constexpr uint32_t kMaxCentralRecordBytes =
        kCentralHeaderSize + kMaxNameBytes + kZip64MaxCentralExtraSize + kCentralExtraSize;

    uint16_t flags;
    uint16_t method;
    uint32_t dosDateTime;
    uint32_t crc;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint32_t externalAttributes;
    uint64_t localHeaderOffset;
    uint32_t lastWrite;
    uint32_t lastAccess;
    uint32_t creation;
    uint32_t nameOffset;
    uint16_t nameLength;
    // The local header carries the ZIP64 sizes. Its length is fixed once written, so this is
    // decided from the source's size before any data is read.
    bool zip64Sizes;

    // An entry for the source described by info, at offset 0, marked as in progress (data
    // descriptor flag) until its sizes are known.
    static EntryRecord start(const EntryName& name, const FileInfo& info);
    // Records the entry under another name: its length and whether it is marked as UTF-8.
    void rename(const EntryName& name);
    // Takes the CRC and sizes of the data encoder produced and clears the in-progress flag.
    void complete(const EntryEncoder& encoder);

    // The most bytes the data (or the source read) may reach and still be recorded.
    uint64_t largestSize() const { return zip64Sizes ? UINT64_MAX : kMaxClassicValue; }
    bool offsetNeedsZip64() const { return localHeaderOffset > kMaxClassicValue; }
    uint32_t localHeaderSize() const;
    uint32_t centralRecordSize() const;
    // Each writes its record into buffer (at least kMax...Bytes) and returns its length.
    uint32_t localHeader(const char* name, uint8_t* buffer) const;
    uint32_t centralRecord(const char* name, uint8_t* buffer) const;

private:
    uint16_t versionNeeded() const;
    void sharedFields(RecordBytes& out, uint32_t extraLength) const;
    uint32_t centralZip64ExtraSize() const;
};

}  // namespace zw
