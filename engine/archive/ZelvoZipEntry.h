#pragma once

#include <juce_core/juce_core.h>

#include <string>

using namespace juce;

// One entry as the archive's central directory describes it. Everything but the
// local header's place comes from libzip, which reads the 64-bit records too.
struct ZelvoZipEntry
{
    int64 index = 0;
    String name;              // as text: the old code page, when not marked UTF-8, made UTF-8
    std::string storedName;   // the bytes of the name as stored, to compare with the local header's
    uint32 crc = 0;
    int64 compressedSize = 0, uncompressedSize = 0;
    int method = 0;
    bool encrypted = false;
    int64 localHeaderOffset = 0;
};
