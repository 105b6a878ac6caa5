#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

using namespace juce;

// Decodes an Ogg Vorbis stream with the Vorbis library's own 16-bit output, the
// integers the reference decoder writes, and hands the channels out in WAV's
// order. The framework's reader goes through floats and truncates; this rounds
// as the library does.
class ZelvoVorbisDecoder
{
public:
    // The stream stays the caller's and must outlive the decoder.
    explicit ZelvoVorbisDecoder (InputStream& source);
    ~ZelvoVorbisDecoder();

    bool isOpen() const noexcept           { return open; }
    int getNumChannels() const noexcept    { return numChannels; }
    double getSampleRate() const noexcept  { return sampleRate; }
    // From the last page's position: a cut-off stream ends at its last complete page.
    int64 getLength() const noexcept       { return length; }
    // The speaker layout the channels come out in.
    AudioChannelSet getWavLayout() const;

    enum class ReadEnd { filled, streamEnded, failed };

    // Decodes up to `frames` frames into `channels` as 16-bit values shifted to
    // the top of each int, the framework's integer sample format. `decoded` says
    // how many frames arrived; fewer than asked only when the stream ended.
    ReadEnd read (int* const* channels, int frames, int& decoded);

    // For 3 to 8 channels, the Vorbis channel that goes to each WAV position;
    // null where the two orders agree or no order is defined.
    static const int* vorbisChannelForWav (int numChannels) noexcept;

private:
    struct File;

    InputStream& source;
    std::unique_ptr<File> file;
    bool open = false;
    int numChannels = 0;
    double sampleRate = 0.0;
    int64 length = 0;
    HeapBlock<int16> interleaved;
    int interleavedFrames = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoVorbisDecoder)
};
