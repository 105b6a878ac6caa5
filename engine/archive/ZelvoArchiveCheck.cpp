#include "engine/archive/ZelvoArchiveCheck.h"

#include "engine/archive/ZelvoExtractionFolder.h"

#include <algorithm>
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
bool haveOwnRanges (const ZelvoZipDirectory& directory)
{
    std::vector<std::pair<int64, int64>> ranges;

    // An entry without a local header is read as empty: it shares nothing.
    for (auto& e : directory.getEntries())
        if (e.localHeaderBytes > 0)
            ranges.emplace_back (e.localHeaderOffset, e.localHeaderOffset + e.localHeaderBytes + e.compressedSize);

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

    return end <= directory.getDirectoryStart();
}

String spaceRefusal (const File& archive, const ZelvoZipDirectory& directory,
                     const ZelvoArchiveCheck::FreeSpace& freeSpace)
{
    int64 needed = 0;   // at most 65,535 sizes below 4 GiB: no overflow

    for (auto& e : directory.getEntries())
        needed += e.uncompressedSize;

    // The folder need not exist yet; its parent, the archive's folder, does.
    const auto folder = ZelvoExtractionFolder (archive).getFolder();
    const auto free = freeSpace (folder.isDirectory() ? folder : archive.getParentDirectory());

    if (free < 0 || needed <= free)
        return {};

    return "its entries need " + File::descriptionOfSizeInBytes (needed) + ", but the disk has only "
         + File::descriptionOfSizeInBytes (free) + " free";
}
} // namespace

int64 ZelvoArchiveCheck::freeSpaceOnDisk (const File& folder)
{
    struct statvfs fs {};

    if (::statvfs (folder.getFullPathName().toRawUTF8(), &fs) != 0)
        return -1;

    return (int64) fs.f_bavail * (int64) fs.f_frsize;
}

String ZelvoArchiveCheck::refusal (const File& archive, const ZelvoZipDirectory& directory, const FreeSpace& freeSpace)
{
    if (const auto why = nameRefusal (archive); why.isNotEmpty())
        return why;

    if (! haveOwnRanges (directory))
        return "entries overlap (a zip bomb?)";

    return spaceRefusal (archive, directory, freeSpace);
}
