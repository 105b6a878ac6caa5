/*
 * Writes a header with zero sizes first, then appends each block of samples as little-endian bytes
 * while counting them. On destruction it goes back to the start and writes the header again with
 * the final count, so the output must be able to seek and begin with this header.
 */
#include "engine/audio/ZelvoWavWriter.h"

#include "engine/audio/WavFormat.h"

namespace
{
const int headerBytes = 68;   // RIFF (12), extensible fmt (8 + 40), data header (8)
// Keeps the RIFF size within 32 bits even with a pad byte: at most 4294967227 + 1 + 60.
const uint64 largestData = 0xffffffffu - headerBytes;
} // namespace

ZelvoWavWriter::ZelvoWavWriter (OutputStream* out, double rate, unsigned int channels, unsigned int validBits)
    : AudioFormatWriter (out, "WAV file", rate, channels, validBits),
      containerBytes ((int) (validBits + 7) / 8)
{
    writeHeader();
}

ZelvoWavWriter::~ZelvoWavWriter()
{
    // RIFF chunks are padded to an even size.
    if ((dataBytes & 1) != 0)
        output->writeByte (0);

    // Comes after the pad byte, which belongs at the end of the samples.
    output->setPosition (0);
    writeHeader();
    output->flush();
}

void ZelvoWavWriter::writeHeader()
{
    const auto data = (uint32) jmin (dataBytes, largestData);
    const auto blockAlign = (uint16) ((int) numChannels * containerBytes);

    output->write ("RIFF", 4);
    // The pad byte counts here but not in the data size: 5 data bytes give 66 here, 5 there.
    output->writeInt ((int) (data + (data & 1) + headerBytes - 8));
    output->write ("WAVEfmt ", 8);
    output->writeInt (40);
    output->writeShort ((short) 0xfffe);
    output->writeShort ((short) numChannels);
    output->writeInt ((int) sampleRate);
    output->writeInt ((int) sampleRate * blockAlign);
    output->writeShort ((short) blockAlign);
    output->writeShort ((short) (containerBytes * 8));
    output->writeShort (22);
    output->writeShort ((short) bitsPerSample);
    output->writeInt ((int) WavFormat::speakerMask ((int) numChannels));
    output->write (WavFormat::pcmSubFormat, sizeof (WavFormat::pcmSubFormat));
    output->write ("data", 4);
    output->writeInt ((int) data);
}

bool ZelvoWavWriter::write (const int** samples, int numSamples)
{
    const auto bytes = (size_t) numSamples * numChannels * (size_t) containerBytes;

    // Refused before anything is written, so a block is never cut to fit.
    if (dataBytes + bytes > largestData)
        return false;

    if (bytes > blockSize)
    {
        block.realloc (bytes);
        blockSize = bytes;
    }

    // Left-justified samples keep their top bits: the container's low bits
    // below the valid ones stay zero.
    const auto shift = 32 - containerBytes * 8;
    auto* dest = reinterpret_cast<uint8*> (block.get());

    for (int i = 0; i < numSamples; ++i)
        for (unsigned int c = 0; c < numChannels; ++c)
        {
            // With 20 valid bits in 3 bytes the shift is 8: 0x12345000 becomes 0x123450, stored as
            // 50 34 12.
            const auto value = (uint32) (samples[c][i] >> shift);

            for (int b = 0; b < containerBytes; ++b)
                *dest++ = (uint8) (value >> (8 * b));
        }

    dataBytes += bytes;
    return output->write (block.get(), bytes);
}
