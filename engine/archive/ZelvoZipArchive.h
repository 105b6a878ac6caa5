#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

#include "engine/archive/ZelvoLocalHeader.h"
#include "engine/archive/ZelvoLocalHeaderOffsets.h"
#include "engine/archive/ZelvoZipEntry.h"
#include "engine/archive/ZelvoZipEntryStream.h"

using namespace juce;

struct zip;

// A dropped archive as libzip reads it: the central directory in its classic
// and 64-bit forms, names made UTF-8, and each entry's data unpacked by the
// methods this system's libzip was built with, or by our own decoder. What libzip leaves unchecked
// (local headers, overlapping entries) is read here for the checks on top.
class ZelvoZipArchive
{
public:
    enum class Opening { opened, notAnArchive, unreadable };

    struct Opened
    {
        Opening kind = Opening::unreadable;
        std::unique_ptr<ZelvoZipArchive> archive;   // only when opened
        String reason;                              // for people, when unreadable
    };

    static Opened open (const File& file);
    ~ZelvoZipArchive();

    int64 getNumEntries() const noexcept;
    ZelvoZipEntry getEntry (int64 index) const;
    // Where the central directory starts: every entry's data lies in front of it.
    int64 getDirectoryStart() const noexcept  { return offsets.getDirectoryStart(); }
    // None when no local header stands where the entry's record says.
    std::optional<ZelvoLocalHeader> readLocalHeader (const ZelvoZipEntry& entry);
    // The entry's data unpacked, or null when it can't be opened.
    std::unique_ptr<ZelvoZipEntryStream> openEntry (const ZelvoZipEntry& entry) const;

    static bool canUnpack (int method) noexcept;

private:
    ZelvoZipArchive (zip* handle, std::unique_ptr<InputStream> file);

    zip* handle;
    std::unique_ptr<InputStream> file;   // for the local headers
    const ZelvoLocalHeaderOffsets offsets;

    JUCE_DECLARE_NON_COPYABLE (ZelvoZipArchive)
};
