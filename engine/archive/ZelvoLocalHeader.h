#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

#include "engine/archive/ZelvoZipEntry.h"

using namespace juce;

// The header in front of an entry's data. libzip reads only the lengths that
// place the data and trusts the central record for the rest; a local header
// that tells another story is how one archive unpacks differently in
// different readers, so it is compared here.
class ZelvoLocalHeader
{
public:
    // None when no local header stands at the entry's offset.
    static std::optional<ZelvoLocalHeader> read (InputStream& archive, int64 offset);

    // Name, method, sizes and CRC as the central record says. With a data
    // descriptor following the data, a CRC or size left zero here is not compared.
    bool agreesWith (const ZelvoZipEntry& entry) const;

    // The header with its name and extra field: the entry's data follows it.
    int64 getTotalBytes() const noexcept  { return totalBytes; }

private:
    ZelvoLocalHeader() = default;
    // Sizes too large for the header's own fields stand in its 64-bit extra field.
    void readZip64Sizes (const uint8* extra, size_t extraBytes);

    int flags = 0, method = 0;
    uint32 crc = 0;
    int64 compressedSize = 0, uncompressedSize = 0, totalBytes = 0;
    std::string name;
};
