/*
 * Writes a WAV header for zero frames, passes interleaved samples straight to the stream while
 * counting frames, then writes the header again with the real sizes. The header's length depends
 * only on whether there is a channel mask, so the second one covers the first exactly. The order
 * is writeHeader(), write() as needed, finish(); the header must stand at position 0 of the
 * stream, where finish() puts it.
 */
#include "engine/audio/ZelvoInterleavedWavWriter.h"

#include "engine/audio/WavFormat.h"

namespace
{
constexpr int bytesPerSample = 2;
constexpr int ds64Bytes = 28;   // RIFF and data sizes, frame count, an empty table
constexpr uint32 noSize32 = 0xffffffff;

void put (MemoryOutputStream& m, const char* fourCC)  { m.write (fourCC, 4); }
} // namespace

ZelvoInterleavedWavWriter::ZelvoInterleavedWavWriter (OutputStream& o, int channels, int rate, uint32 mask)
    : out (o), numChannels (channels), sampleRate (rate), channelMask (mask)
{
}

MemoryBlock ZelvoInterleavedWavWriter::header (int numChannels, int sampleRate, uint32 channelMask, uint64 frames)
{
    const bool extensible = channelMask != 0;
    const uint32 fmtBytes = extensible ? 40 : 16;
    const auto blockAlign = (uint16) (numChannels * bytesPerSample);
    const auto dataBytes = frames * blockAlign;
    // Counts everything after the first 8 bytes. 1000 stereo frames without a mask give 4 + 36 +
    // 24 + 8 + 4000 = 4072.
    const auto riffBytes = 4 + (8 + (uint64) ds64Bytes) + (8 + (uint64) fmtBytes) + 8 + dataBytes;
    // Past 32 bits the plain size fields hold 0xffffffff and the real sizes stand in the ds64
    // chunk.
    const bool rf64 = riffBytes > noSize32;

    MemoryOutputStream m;
    put (m, rf64 ? "RF64" : "RIFF");
    m.writeInt ((int) (rf64 ? noSize32 : (uint32) riffBytes));
    put (m, "WAVE");
    // Without RF64 the room for its sizes is a chunk that readers skip.
    put (m, rf64 ? "ds64" : "JUNK");
    m.writeInt (ds64Bytes);
    m.writeInt64 (rf64 ? (int64) riffBytes : 0);
    m.writeInt64 (rf64 ? (int64) dataBytes : 0);
    m.writeInt64 (rf64 ? (int64) frames : 0);
    m.writeInt (0);

    put (m, "fmt ");
    m.writeInt ((int) fmtBytes);
    m.writeShort ((short) (extensible ? 0xfffe : 1));
    m.writeShort ((short) numChannels);
    m.writeInt (sampleRate);
    m.writeInt (sampleRate * blockAlign);
    m.writeShort ((short) blockAlign);
    m.writeShort ((short) (8 * bytesPerSample));

    if (extensible)
    {
        // The extension's 22 bytes: 2 for the valid bits, 4 for the mask, 16 for the sub-format.
        m.writeShort (22);
        m.writeShort ((short) (8 * bytesPerSample));
        m.writeInt ((int) channelMask);
        m.write (WavFormat::pcmSubFormat, sizeof (WavFormat::pcmSubFormat));
    }

    put (m, "data");
    m.writeInt ((int) (rf64 ? noSize32 : (uint32) dataBytes));
    return m.getMemoryBlock();
}

bool ZelvoInterleavedWavWriter::writeHeader()
{
    const auto h = header (numChannels, sampleRate, channelMask, 0);
    return out.write (h.getData(), h.getSize());
}

bool ZelvoInterleavedWavWriter::write (const int16* interleaved, int frames)
{
    framesWritten += (uint64) frames;
    return out.write (interleaved, (size_t) frames * (size_t) numChannels * bytesPerSample);
}

bool ZelvoInterleavedWavWriter::finish()
{
    const auto end = out.getPosition();
    const auto h = header (numChannels, sampleRate, channelMask, framesWritten);
    // A failed seek stops the chain before the header could land among the samples; the last seek
    // leaves the stream at its end.
    return out.setPosition (0) && out.write (h.getData(), h.getSize()) && out.setPosition (end);
}
