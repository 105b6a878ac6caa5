#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Passes a FLAC stream on to another stream with room added for tags: PADDING
// right after STREAMINFO, the first metadata block. The tag copier, which alone
// knows how much room its tags take, hands it out (keepFlacRoom) and fills the
// room in place; without it, tagging a FLAC file moves all of its audio.
// A stream that does not begin as FLAC does passes on unchanged.
class ZelvoFlacPaddingStream : public OutputStream
{
public:
    // Nothing is added for a size of 0. The destination stays the caller's.
    ZelvoFlacPaddingStream (OutputStream& destination, int64 paddingBytes);
    ~ZelvoFlacPaddingStream() override;

    void flush() override;
    bool setPosition (int64 newPosition) override;
    int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

    // "fLaC", then STREAMINFO's header and body: where the padding goes.
    static constexpr size_t headBytes = 4 + 4 + 34;

private:
    bool passHead();
    int64 physical (int64 logical) const noexcept;

    OutputStream& destination;
    const int64 start;
    int64 paddingBytes;
    int64 added = 0;          // bytes of padding blocks written
    MemoryBlock head;         // held until it is complete
    bool headPassed = false;

    JUCE_DECLARE_NON_COPYABLE (ZelvoFlacPaddingStream)
};
