#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "engine/archive/ZelvoZipArchive.h"

using namespace juce;

// What refuses a dropped archive whole, before anything of it is written: a
// name that gives no folder of its own to unpack into, entries whose data
// overlap (a few kilobytes unpacking to gigabytes), and entries that together
// declare more than the disk has free.
class ZelvoArchiveCheck
{
public:
    // The bytes free to us on the file system that holds `folder`; negative
    // when that cannot be told.
    using FreeSpace = std::function<int64 (const File& folder)>;
    static int64 freeSpaceOnDisk (const File& folder);

    // Why the archive must not be unpacked, or empty when it may be.
    // Reads every entry's local header, through `zip`.
    static String refusal (const File& archive, ZelvoZipArchive& zip, const FreeSpace& freeSpace = freeSpaceOnDisk);
};
