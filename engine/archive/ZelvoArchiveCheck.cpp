#include "engine/archive/ZelvoArchiveCheck.h"

#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/files/ZelvoPaths.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <sys/statvfs.h>

namespace
{
// ".zip", "..zip" and "...zip" would unpack into the archive's own folder or
// the one above it, among the user's files.
String nameRefusal (const File& archive)
{
    const auto folder = ZelvoExtractionFolder (archive).getFolder();
    const auto name = folder.getFileName();

    if (folder.getParentDirectory() == archive.getParentDirectory() && name.isNotEmpty() && name != "." && name != "..")
        return {};

    return "the name " + archive.getFileName() + " leaves no name for a new folder to unpack into";
}

// Each entry's local header and data in a range of its own, all of them in
// front of the central directory.
bool haveOwnRanges (ZelvoZipArchive& archive)
{
    std::vector<std::pair<int64, int64>> ranges;

    for (int64 i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto e = archive.getEntry (i);
        const auto header = archive.readLocalHeader (e);

        // An entry without a local header is refused when it is met: it shares nothing.
        if (! header)
            continue;

        const auto dataStart = e.localHeaderOffset + header->getTotalBytes();

        // A size of 2^63 or more reads as negative: it runs past anything.
        if (e.compressedSize < 0 || e.compressedSize > std::numeric_limits<int64>::max() - dataStart)
            return false;

        ranges.emplace_back (e.localHeaderOffset, dataStart + e.compressedSize);
    }

    std::sort (ranges.begin(), ranges.end());
    auto end = (int64) 0;

    // A data descriptor after an entry's data is never read as data, so it
    // may lie anywhere up to the next entry.
    for (auto& [start, stop] : ranges)
    {
        if (start < end)
            return false;

        end = stop;
    }

    return end <= archive.getDirectoryStart();
}

String spaceRefusal (const File& archive, const ZelvoZipArchive& zip, const ZelvoArchiveCheck::FreeSpace& freeSpace)
{
    const auto most = std::numeric_limits<int64>::max();
    int64 needed = 0;   // held at the most an int64 holds: 64-bit sizes add up past it

    for (int64 i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto size = zip.getEntry (i).uncompressedSize;
        needed = size < 0 || size > most - needed ? most : needed + size;
    }

    // The folder need not exist yet; its parent, the archive's folder, does.
    const auto folder = ZelvoExtractionFolder (archive).getFolder();
    const auto free = freeSpace (ZelvoPaths::isDirectory (folder) ? folder : archive.getParentDirectory());

    if (free < 0 || needed <= free)
        return {};

    return "its entries need " + File::descriptionOfSizeInBytes (needed) + ", but the disk has only "
         + File::descriptionOfSizeInBytes (free) + " free";
}
} // namespace

int64 ZelvoArchiveCheck::freeSpaceOnDisk (const File& folder)
{
    struct statvfs fs {};

    if (::statvfs (ZelvoPaths::native (folder).c_str(), &fs) != 0)
        return -1;

    return (int64) fs.f_bavail * (int64) fs.f_frsize;
}

String ZelvoArchiveCheck::refusal (const File& archive, ZelvoZipArchive& zip, const FreeSpace& freeSpace)
{
    if (const auto why = nameRefusal (archive); why.isNotEmpty())
        return why;

    if (! haveOwnRanges (zip))
        return "entries overlap (a zip bomb?)";

    return spaceRefusal (archive, zip, freeSpace);
}
