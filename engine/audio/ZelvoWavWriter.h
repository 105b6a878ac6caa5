#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

using namespace juce;

// Writes integer PCM WAV at every depth FLAC holds, which the framework's
// writer cannot: it takes 8, 16, 24 and 32 bits only and writes 32 as floats.
// Samples go into the next whole container of 16, 24 or 32 bits with the
// valid-bits field set to the source's depth, in the extensible format WAV
// asks for beyond 16 bits.
class ZelvoWavWriter : public AudioFormatWriter
{
public:
    // Takes ownership of `out`, as every writer does.
    ZelvoWavWriter (OutputStream* out, double sampleRate, unsigned int numChannels, unsigned int validBits);
    // Rewrites the header with the final sizes.
    ~ZelvoWavWriter() override;

    // True for the integer depths the framework's writer gets wrong or refuses.
    static bool isNeededFor (unsigned int bits) noexcept  { return bits == 32 || bits % 8 != 0; }

    // Samples are left-justified 32-bit integers, as every integer writer takes them.
    bool write (const int** samplesToWrite, int numSamples) override;

private:
    void writeHeader();

    const int containerBytes;
    uint64 dataBytes = 0;
    HeapBlock<char> block;
    size_t blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoWavWriter)
};
