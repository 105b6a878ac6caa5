#pragma once

#include <juce_core/juce_core.h>

#include <functional>

using namespace juce;

// Reads an archive entry for a conversion or a copy while it sums up the
// entry's bytes and their CRC-32, once each, however the reader seeks. The
// framework's entry streams never check them, and a damaged entry would be
// written as if whole. It reads no further than one byte past the entry's
// declared size: an entry that unpacks to more fails there, however much more
// it holds.
class ZelvoEntryCheck : public InputStream
{
public:
    // `sourceFailure`, when given, tells why the source could not be read to its end.
    ZelvoEntryCheck (InputStream& source, uint32 expectedCrc, int64 expectedSize,
                     std::function<String()> sourceFailure = {});

    // Reads what the reader left unread, then compares: empty when the entry
    // is whole, else why not.
    String damage();
    // Reads on to one byte past the declared size, if need be, to tell.
    bool holdsMoreThanDeclared();
    // Why an entry that holds more than it declares fails.
    static String longerThanDeclared (int64 declaredSize);

    int64 getTotalLength() override      { return source.getTotalLength(); }
    bool isExhausted() override;
    int64 getPosition() override         { return source.getPosition(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    bool setPosition (int64 newPosition) override;

private:
    // Reads on from the end of the summed part up to `position`.
    void sumUpTo (int64 position);

    InputStream& source;
    const uint32 expectedCrc;
    const int64 expectedSize, readLimit;
    const std::function<String()> sourceFailure;
    uint32 crc = 0;
    int64 summed = 0;   // bytes from the start that went into the sum

    JUCE_DECLARE_NON_COPYABLE (ZelvoEntryCheck)
};
