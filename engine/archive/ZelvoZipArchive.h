#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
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
// One archive serves every thread that reads its entries: libzip keeps the whole
// central directory per handle, and a handle is safe for one thread at a time, so
// every call into it goes through one lock, held per call (per block of an entry).
// The archive is shared by whoever reads it, each entry stream included, and is
// closed when the last of them lets go: a walk that ends early leaves the entries
// it handed to other threads reading.
class ZelvoZipArchive : public std::enable_shared_from_this<ZelvoZipArchive>
{
public:
    enum class Opening { opened, notAnArchive, unreadable };

    struct Opened
    {
        Opening kind = Opening::unreadable;
        std::shared_ptr<ZelvoZipArchive> archive;   // only when opened
        String reason;                              // for people, when unreadable
    };

    static Opened open (const File& file);
    ~ZelvoZipArchive();

    int64 getNumEntries() const noexcept;
    ZelvoZipEntry getEntry (int64 index) const;
    // Where the central directory starts: every entry's data lies in front of it.
    int64 getDirectoryStart() const noexcept  { return offsets.getDirectoryStart(); }
    // None when no local header stands where the entry's record says. For the
    // opener alone: the threads that read entries share the archive as const.
    std::optional<ZelvoLocalHeader> readLocalHeader (const ZelvoZipEntry& entry);
    // The entry's data unpacked, or null when it can't be opened. The stream keeps
    // the archive open.
    std::unique_ptr<ZelvoZipEntryStream> openEntry (const ZelvoZipEntry& entry) const;

    static bool canUnpack (int method) noexcept;

private:
    ZelvoZipArchive (zip* handle, std::unique_ptr<InputStream> file);

    // Its entry streams read through `handle` under `mutex`.
    friend class ZelvoZipEntryStream;

    zip* const handle;
    mutable std::mutex mutex;            // every call into `handle` and the entry files opened through it
    std::unique_ptr<InputStream> file;   // for the local headers
    const ZelvoLocalHeaderOffsets offsets;

    JUCE_DECLARE_NON_COPYABLE (ZelvoZipArchive)
};
