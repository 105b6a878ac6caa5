#pragma once

#include <juce_core/juce_core.h>

#include <vector>

using namespace juce;

// What the framework's archive reader keeps to itself: each entry's CRC-32,
// sizes, method, flags and where its local header is, read from the archive's
// central directory in the same order as its entries. Archives of the 64-bit kind are told apart, as
// the framework reads them wrongly (it cuts them at 65,535 entries).
class ZelvoZipDirectory
{
public:
    struct Entry
    {
        uint32 crc = 0;
        int64 compressedSize = 0, uncompressedSize = 0;
        int method = 0, flags = 0;
        int64 localHeaderOffset = 0;
        // The local header with its name and extra field, which the entry's
        // data follows; 0 when no local header stands at the offset, so the
        // framework reads nothing for the entry.
        int64 localHeaderBytes = 0;

        bool isEncrypted() const noexcept  { return (flags & 1) != 0; }
        bool isStoredOrDeflated() const noexcept  { return method == 0 || method == 8; }
        // A size too large for the classic fields: it lives in a 64-bit extra field.
        bool hasZip64Sizes() const noexcept  { return compressedSize == 0xffffffff || uncompressedSize == 0xffffffff; }
    };

    explicit ZelvoZipDirectory (const File& archive);

    // The archive needs the 64-bit records: more than 65,535 entries, or a
    // directory beyond 4 GiB.
    bool isZip64() const noexcept  { return zip64; }
    // Null past the entries the directory holds.
    const Entry* getEntry (int index) const noexcept;
    const std::vector<Entry>& getEntries() const noexcept  { return entries; }
    // Where the central directory starts: every entry's data lies in front of it.
    int64 getDirectoryStart() const noexcept  { return directoryStart; }

private:
    void read (InputStream& in);
    void readLocalHeaders (InputStream& in);

    std::vector<Entry> entries;
    int64 directoryStart = 0;
    bool zip64 = false;
};
