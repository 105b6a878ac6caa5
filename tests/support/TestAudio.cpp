/*
 * Fills a WAV file block by block from a seeded generator through JUCE's writer, so that equal
 * arguments give equal samples.
 */
#include "TestAudio.h"

#include <vector>

using namespace juce;

bool writeTestWav (const File& file, int channels, double sampleRate, int bitsPerSample,
                   int64 frames, uint32 seed)
{
    // A stream opened on an existing file would append to it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    WavAudioFormat wav;
    std::unique_ptr<AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here on; leaving it in both pointers would delete it twice.
    stream.release();

    const int blockFrames = 4096;
    std::vector<std::vector<int>> data ((size_t) channels, std::vector<int> (blockFrames));
    std::vector<const int*> pointers;
    for (auto& c : data)
        pointers.push_back (c.data());

    // Integer samples are left-justified: the writer keeps the top bitsPerSample bits.
    const int unusedBits = 32 - bitsPerSample;
    // One state runs through all channels in turn, so they differ from each other.
    auto state = seed;
    for (int64 done = 0; done < frames; done += blockFrames)
    {
        const auto n = (int) jmin ((int64) blockFrames, frames - done);
        for (auto& c : data)
            for (int i = 0; i < n; ++i)
            {
                state = state * 1664525u + 1013904223u;
                // With 24 bits, unusedBits is 8 and 0x12345678 becomes 0x12345600.
                c[(size_t) i] = (int) ((state >> unusedBits) << unusedBits);
            }
        if (! writer->write (pointers.data(), n))
            return false;
    }
    return true;
}
