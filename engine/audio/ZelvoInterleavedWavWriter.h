#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Writes 16-bit PCM WAV from interleaved little-endian samples as a decoder hands
// them out, with no detour through separate channels. The header goes first and
// gets its sizes in finish(); it reserves room for RF64's 64-bit sizes, which a
// data part beyond RIFF's 4 GB takes.
class ZelvoInterleavedWavWriter
{
public:
    // channelMask: WAV's speaker bits for more than two channels, or 0.
    ZelvoInterleavedWavWriter (OutputStream& out, int numChannels, int sampleRate, uint32 channelMask);

    bool writeHeader();
    bool write (const int16* interleaved, int frames);
    // Rewrites the header with the sizes of what was written.
    bool finish();

    // The header for `frames` frames, exactly as finish() writes it.
    static MemoryBlock header (int numChannels, int sampleRate, uint32 channelMask, uint64 frames);

private:
    OutputStream& out;
    const int numChannels, sampleRate;
    const uint32 channelMask;
    uint64 framesWritten = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoInterleavedWavWriter)
};
