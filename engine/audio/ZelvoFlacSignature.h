#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace juce;

// The MD5 signature of decoded FLAC audio, as STREAMINFO holds it: every sample
// at its depth in whole little-endian bytes, the channels interleaved. The
// hashing runs on a thread of its own while the decoding goes on: on the
// decoding thread (as libFLAC does it) it added a third to the time of FLAC to WAV.
class ZelvoFlacSignature
{
public:
    ZelvoFlacSignature (int numChannels, unsigned int bitsPerSample);
    // A signature never finished is dropped.
    ~ZelvoFlacSignature();

    // Samples at their depth, one buffer per channel, as libFLAC decodes them.
    void add (const int32* const* channels, int frames);
    // Waits for the hashing of everything added, and gives the signature's 16 bytes.
    MemoryBlock finish();

private:
    class Feed;   // what the hashing thread reads, chunk by chunk

    // A chunk of frames, channel after channel.
    struct Chunk
    {
        HeapBlock<int32> samples;
        int frames = 0;
    };

    void pass (std::unique_ptr<Chunk> chunk);
    std::unique_ptr<Chunk> nextFull();
    void recycle (std::unique_ptr<Chunk> chunk);
    void stop();

    const int numChannels;
    const unsigned int bitsPerSample;
    std::unique_ptr<Chunk> filling;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Chunk>> full, spare;
    bool ended = false;
    MemoryBlock signature;
    std::thread hashing;

    JUCE_DECLARE_NON_COPYABLE (ZelvoFlacSignature)
};
