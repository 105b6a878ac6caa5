#pragma once

#include <juce_core/juce_core.h>

#include <memory>

using namespace juce;

// Decodes an Ogg Vorbis stream with the Vorbis library's own 16-bit output, the
// integers the reference decoder writes, interleaved and little-endian as WAV
// stores them, the channels in WAV's order. The framework's reader goes through
// floats and truncates; this rounds as the library does.
class ZelvoVorbisDecoder
{
public:
    // The stream stays the caller's and must outlive the decoder.
    explicit ZelvoVorbisDecoder (InputStream& source);
    ~ZelvoVorbisDecoder();

    bool isOpen() const noexcept           { return refusal.isEmpty(); }
    // Why the stream can't be decoded, as a person says it; empty while it can.
    const String& getRefusal() const noexcept  { return refusal; }
    int getNumChannels() const noexcept    { return numChannels; }
    double getSampleRate() const noexcept  { return sampleRate; }
    // From the last pages' positions, all links of a chained stream together: a
    // cut-off stream ends at its last complete page, a lying position says more
    // than `read` delivers.
    int64 getLength() const noexcept       { return length; }
    // WAV's speaker bits for the channels as they come out; 0 for mono, stereo
    // and more than 8 channels, which have no mask to give.
    uint32 getWavChannelMask() const noexcept;

    enum class ReadEnd { filled, streamEnded, failed };

    // Decodes up to `frames` frames into `interleaved`. `decoded` says how many
    // frames arrived; fewer than asked only when the stream ended. A chained
    // stream is read link after link; one whose links differ in channels or rate
    // (found on the way when the source can't seek) fails with a refusal.
    ReadEnd read (int16* interleaved, int frames, int& decoded);

private:
    struct File;

    InputStream& source;
    std::unique_ptr<File> file;
    bool open = false;   // the library holds the stream
    String refusal = "not a readable Ogg Vorbis file";
    long currentSerial = 0;   // of the link being read
    int currentLink = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    int64 length = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoVorbisDecoder)
};
