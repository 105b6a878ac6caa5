#pragma once

#include <juce_core/juce_core.h>

#include <vector>

using namespace juce;

// Where each entry's local header stands, and where the central directory
// starts: the two things of the directory libzip keeps to itself, and that the
// checks of overlapping entries and of local headers need. Classic and 64-bit
// records alike; nothing else of the directory is kept.
class ZelvoLocalHeaderOffsets
{
public:
    // Empty when the archive's directory can't be found or read whole.
    explicit ZelvoLocalHeaderOffsets (InputStream& archive);

    // One for each record of the central directory, in its order.
    const std::vector<int64>& get() const noexcept  { return offsets; }
    int64 getDirectoryStart() const noexcept         { return directoryStart; }

private:
    // The directory's first record and its number of records, from the end
    // record or its 64-bit form; false when neither can be read.
    bool findDirectory (InputStream& archive, int64& count);
    bool readRecords (InputStream& archive, int64 count);

    std::vector<int64> offsets;
    int64 directoryStart = 0;
};
