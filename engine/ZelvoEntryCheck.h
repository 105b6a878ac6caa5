#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Reads an archive entry for a conversion or a copy while it sums up the
// entry's bytes and their CRC-32, once each, however the reader seeks. The
// framework's entry streams never check them, and a damaged entry would be
// written as if whole.
class ZelvoEntryCheck : public InputStream
{
public:
    ZelvoEntryCheck (InputStream& source, uint32 expectedCrc, int64 expectedSize);

    // Reads what the reader left unread, then compares: empty when the entry
    // is whole, else why not.
    String damage();

    int64 getTotalLength() override      { return source.getTotalLength(); }
    bool isExhausted() override          { return source.isExhausted(); }
    int64 getPosition() override         { return source.getPosition(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    bool setPosition (int64 newPosition) override;

private:
    // Reads on from the end of the summed part up to `position`.
    void sumUpTo (int64 position);

    InputStream& source;
    const uint32 expectedCrc;
    const int64 expectedSize;
    uint32 crc = 0;
    int64 summed = 0;   // bytes from the start that went into the sum

    JUCE_DECLARE_NON_COPYABLE (ZelvoEntryCheck)
};
