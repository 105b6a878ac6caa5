#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "engine/archive/ZelvoZipEntry.h"

using namespace juce;

class ZelvoEntryDecoder;
class ZelvoZipArchive;
struct zip_file;

// One entry's data, unpacked by libzip as it is read. libzip seeks only in
// stored entries; anywhere else a seek back starts the entry again, and a seek
// forward reads through. Every call into libzip holds the archive's lock, which
// other threads' entries of the same archive share; a long read takes it per block.
// The methods libzip lacks are unpacked by a decoder of our own from the data as
// stored, outside the lock.
class ZelvoZipEntryStream : public InputStream
{
public:
    // Keeps the archive open until the stream goes.
    ZelvoZipEntryStream (std::shared_ptr<const ZelvoZipArchive> archive, const ZelvoZipEntry& entry);
    ~ZelvoZipEntryStream() override;

    bool openedOk() const noexcept  { return file != nullptr; }
    // Why our own decoder could not unpack the data, for people; empty while it can.
    String getFailure() const;

    int64 getTotalLength() override  { return size; }
    bool isExhausted() override      { return ended || position >= size; }
    int64 getPosition() override     { return position; }
    int read (void* destBuffer, int maxBytesToRead) override;
    bool setPosition (int64 newPosition) override;

private:
    void reopen();
    bool skipTo (int64 newPosition);
    int readBlock (void* destBuffer, int maxBytesToRead);

    const std::shared_ptr<const ZelvoZipArchive> archive;
    zip_file* file = nullptr;
    const int64 index, size;
    const bool seekable;
    const int method;
    const bool ownDecoder;
    std::unique_ptr<ZelvoEntryDecoder> decoder;
    int64 position = 0;
    bool ended = false;   // the data ended, or could not be unpacked further

    JUCE_DECLARE_NON_COPYABLE (ZelvoZipEntryStream)
};
