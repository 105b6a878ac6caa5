#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <lzma.h>

using namespace juce;

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

// Unpacks an entry of a method this system's libzip was built without: LZMA,
// xz and zstd, from the entry's data as stored. It holds one block of that data
// and the decoder's own window, capped: a header that asks for more is refused
// with its reason instead of the memory taken.
class ZelvoEntryDecoder
{
public:
    // Fills `dest` with up to `bytes` more of the data as stored: 0 at its end,
    // below 0 when it can't be read.
    using Source = std::function<int64 (void* dest, int64 bytes)>;

    // The methods unpacked here because libzip lacks them.
    static bool decodes (int method) noexcept;

    ZelvoEntryDecoder (int method, int64 uncompressedSize, Source source);
    ~ZelvoEntryDecoder();

    // maxBytes of the entry's data, fewer only where it ended or failed.
    int read (void* dest, int maxBytes);

    // Why the data could not be unpacked, for people; empty while it can.
    const String& getFailure() const noexcept  { return failure; }

private:
    enum class State { decoding, ended, failed };

    void startLzma (int64 uncompressedSize);
    void startXz();
    void startZstd();
    // Takes the next block of the data as stored, once the last one is used up.
    void refill();
    int stepLzma (void* dest, int maxBytes);
    int stepZstd (void* dest, int maxBytes);
    // After the end a decoder reports: anything stored past it is damage.
    void endUnlessMoreFollows();
    void fail (const String& reason);

    const int method;
    Source source;
    State state = State::decoding;
    String failure;
    HeapBlock<uint8> input;
    size_t inputAt = 0, inputBytes = 0;
    bool sourceEnded = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    bool frameEnded = false;   // the zstd data so far ends with a whole frame

    JUCE_DECLARE_NON_COPYABLE (ZelvoEntryDecoder)
};
