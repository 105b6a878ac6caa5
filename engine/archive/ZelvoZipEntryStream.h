#pragma once

#include <juce_core/juce_core.h>

#include "engine/archive/ZelvoZipEntry.h"

#include <memory>

using namespace juce;

class ZelvoEntryDecoder;

struct zip;
struct zip_file;

// One entry's data, unpacked by libzip as it is read. libzip seeks only in
// stored entries; anywhere else a seek back starts the entry again, and a seek
// forward reads through. The methods libzip lacks are unpacked by a decoder of
// our own from the data as stored.
class ZelvoZipEntryStream : public InputStream
{
public:
    // Borrows the archive, which outlives the stream.
    ZelvoZipEntryStream (zip* archive, const ZelvoZipEntry& entry);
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

    zip* archive;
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
