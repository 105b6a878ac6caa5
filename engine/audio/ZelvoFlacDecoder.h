#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "engine/audio/ZelvoMd5.h"


using namespace juce;

// Decodes a FLAC stream with libFLAC and refuses what the library reports as
// damage, which the framework's reader passes over: a lost sync, a damaged
// frame header or metadata block, a frame whose checksum fails (the library
// hands those on as silence), and frames whose rate, channels or depth differ
// from the stream's header. The header's MD5 signature of the audio is handed
// on, for the caller to check. The header's sample count is no limit: the stream
// is decoded to its real end, and bytes after the last frame (a tag) end it.
// Samples come out as left-justified 32-bit integers per channel, the form
// every integer writer takes.
class ZelvoFlacDecoder
{
public:
    // Reads the metadata. The stream stays the caller's and must outlive the
    // decoder; it is read from where it stands, and must be able to go back
    // there (files and archive entries can).
    explicit ZelvoFlacDecoder (InputStream& source);
    ~ZelvoFlacDecoder();

    // The header was read whole and undamaged.
    bool isOpen() const noexcept                    { return open; }
    // Why the stream was refused, in plain words; empty while nothing went wrong.
    const String& getError() const noexcept         { return error; }

    int getNumChannels() const noexcept             { return numChannels; }
    int getSampleRate() const noexcept              { return sampleRate; }
    unsigned int getBitsPerSample() const noexcept  { return bitsPerSample; }
    // The sample count the header gives; 0 where it gives none. Headers can
    // understate it: only the end of the stream tells.
    int64 getHeaderLength() const noexcept          { return headerLength; }
    // The MD5 signature of the decoded audio the header gives; all zero for none.
    const ZelvoMd5::Digest& getSignature() const noexcept  { return signature; }
    // The stream's length as far as can be told now: the header's, or for a
    // stream already past it, a guess from the bytes read so far.
    int64 estimateLength() const;

    enum class ReadEnd { filled, streamEnded, failed };

    // Decodes up to `frames` frames into `channels` (one buffer per channel).
    // `decoded` says how many arrived; fewer than asked only at the end or on
    // failure, whose reason getError() gives.
    ReadEnd read (int* const* channels, int frames, int& decoded);
    // Whether any frame follows those read so far: decodes ahead by one frame
    // where needed. `filled` means more follows.
    ReadEnd checkForMore();

private:
    struct Library;   // libFLAC's decoder and its callbacks, kept out of this header

    struct FrameLayout
    {
        int channels, sampleRate;
        unsigned int bits;
        int frames;
    };

    // Takes one decoded frame, refusing it where it disagrees with the header.
    bool takeFrame (const FrameLayout& frame, const int32* const* samples);
    bool decodeFrame();
    // Whether the stream is over.
    bool ended();
    int takeBuffered (int* const* channels, int offset, int frames);
    void fail (const String& why);

    InputStream& source;
    std::unique_ptr<Library> library;
    bool open = false, sawStreamInfo = false;
    bool pastEnd = false;     // stopped at bytes after the header's sample count that are no frame
    bool finished = false;    // the end was reached
    int64 lostSyncAt = -1;    // where bytes that belong to no frame began, until a frame or the end follows
    String error;

    int numChannels = 0, sampleRate = 0;
    unsigned int bitsPerSample = 0;
    int64 headerLength = 0;
    ZelvoMd5::Digest signature {};
    int64 framesDelivered = 0;   // samples per channel handed out or buffered

    // Where the frame being decoded goes: straight into the caller's buffers
    // while they have room, the rest into `buffered`.
    int* const* target = nullptr;
    int targetRoom = 0, targetFilled = 0;
    HeapBlock<int> buffered;
    int bufferedCapacity = 0, bufferedStart = 0, bufferedCount = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoFlacDecoder)
};
