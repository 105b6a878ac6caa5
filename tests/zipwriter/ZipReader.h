#pragma once

// An independent reader of the archives under test: finds the end record (and the ZIP64 end
// record through its locator), walks the central directory, takes ZIP64 values from the extra
// fields, checks each local header against the directory and inflates the data with zlib.

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

struct ZipEntryView {
    uint16_t versionMadeBy, versionNeeded, flags, method, dosTime, dosDate;
    uint32_t crc, externalAttributes;
    uint64_t compressedSize, uncompressedSize, localHeaderOffset;
    std::string name;
    Bytes centralExtra, localExtra;  // without the ZIP64 extra field, which is parsed
    bool centralZip64, localZip64;   // whether a ZIP64 extra field was there
    uint16_t localFlags;
    Bytes data;  // inflated or stored bytes
};

struct ZipView {
    uint64_t directoryOffset = 0, directorySize = 0;
    bool zip64End = false;  // the ZIP64 end record and locator are there
    std::vector<ZipEntryView> entries;
};

// Parses archive bytes; on any inconsistency returns false with the reason in error.
bool readZip(const Bytes& archive, ZipView& view, std::string& error);

uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);
uint64_t le64(const uint8_t* p);
