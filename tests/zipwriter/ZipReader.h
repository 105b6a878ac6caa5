#pragma once

// An independent reader of the archives under test: finds the end record, walks the central
// directory, checks each local header against it and inflates the data with zlib.

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

struct ZipEntryView {
    uint16_t versionMadeBy, versionNeeded, flags, method, dosTime, dosDate;
    uint32_t crc, compressedSize, uncompressedSize, externalAttributes, localHeaderOffset;
    std::string name;
    Bytes centralExtra, localExtra;
    uint16_t localFlags;
    Bytes data;  // inflated or stored bytes
};

struct ZipView {
    uint32_t directoryOffset = 0, directorySize = 0;
    std::vector<ZipEntryView> entries;
};

// Parses archive bytes; on any inconsistency returns false with the reason in error.
bool readZip(const Bytes& archive, ZipView& view, std::string& error);

uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);
