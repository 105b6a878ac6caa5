#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

#include "engine/audio/ZelvoMd5.h"
#include "engine/run/ZelvoSideTasks.h"

using namespace juce;

// Checks decoded FLAC audio against the MD5 signature of its STREAMINFO while the
// audio is being converted. The samples are hashed as the format defines the
// signature: interleaved, each little-endian in (bits + 7) / 8 bytes. It hands out
// the blocks the audio is decoded into; with side tasks, blocks are hashed in
// order on whichever thread of the run is idle, overlapped with decoding and
// writing, and the converting thread hashes only when no other thread takes the
// work. An all-zero signature stands for none: nothing is hashed.
class ZelvoSignatureCheck
{
public:
    enum class Outcome { matches, differs, stopped };

    // `tasks` may be null: each block is then hashed as it is added. `shouldStop`
    // is asked while waiting for the hash.
    ZelvoSignatureCheck (const ZelvoMd5::Digest& expected, int channels, unsigned int bits, int blockFrames,
                         ZelvoSideTasks* tasks, std::function<bool()> shouldStop);
    // Waits for a hash under way to end its block; the rest is left.
    ~ZelvoSignatureCheck();

    // False when the blocks could not be allocated.
    bool isValid() const noexcept  { return valid; }

    // A block to decode into: one buffer per channel of blockFrames left-justified
    // samples. Waits while every block is still to be hashed; null on a stop.
    int* const* nextBlock();
    // The block last handed out holds this many frames, next in the audio.
    void add (int frames);
    // Once every block is added: waits for their hash.
    Outcome finish();

private:
    struct Block
    {
        HeapBlock<int> samples;
        HeapBlock<int*> channels;
        int frames = 0;
    };

    void hash (const Block& block);
    // The side task: hashes the blocks waiting, in order, until none is left.
    void drain (Thread& thread);
    // Unless one is posted already or nothing waits.
    void postDrain();
    void waitFor (const std::function<bool()>& done);

    const ZelvoMd5::Digest expected;
    const bool checked;           // the signature is not all zero
    const int numChannels;
    const int shift;              // from left-justified back to the sample's own width
    const size_t bytesPerSample;
    ZelvoSideTasks* const tasks;
    const std::function<bool()> shouldStop;
    std::vector<Block> blocks;    // a ring: the hash follows the decoding around it
    size_t postEvery = 1;         // blocks waiting before another thread is woken for them
    bool valid = true;
    ZelvoMd5 md5;                 // only the one drain under way touches it

    std::mutex mutex;             // guards what follows
    uint64 added = 0, hashed = 0;
    bool drainPosted = false, cancelled = false;

    JUCE_DECLARE_NON_COPYABLE (ZelvoSignatureCheck)
};
