/*
 * Runs a bounded ring between one producer, which fills blocks through nextBlock and add, and one
 * consumer, drain, which feeds them to the MD5. Two running counts carry the state: added minus
 * hashed is the number of blocks waiting, and a count modulo the ring size gives its slot. The
 * caller alternates nextBlock and add, then calls finish once. Without side tasks the ring is a
 * single block, hashed inside add.
 */
#include "engine/audio/ZelvoSignatureCheck.h"

#include <algorithm>

namespace
{
// Frames the ring holds with side tasks: room for the hash to fall behind while
// the thread doing it is busy elsewhere for a moment, without memory growing
// with the block size.
const int ringFrames = 65536;
const size_t maxRingBlocks = 16;

bool isZero (const ZelvoMd5::Digest& digest)
{
    return std::all_of (digest.begin(), digest.end(), [] (uint8 b) { return b == 0; });
}

// Bytes 0..n-1 of each sample, little-endian, interleaved.
template <size_t n>
size_t pack (uint8* out, const int* const* channels, int numChannels, int shift, int from, int frames)
{
    auto* p = out;

    for (int i = from; i < from + frames; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            // The shift is on a signed int, so the sign fills the upper bits: a 20-bit -1 arrives
            // as 0xFFFFF000, becomes 0xFFFFFFFF after a shift by 12, and is packed as FF FF FF.
            const auto value = (uint32) (channels[c][i] >> shift);

            for (size_t b = 0; b < n; ++b)
                *p++ = (uint8) (value >> (8 * b));
        }

    return (size_t) (p - out);
}
} // namespace

ZelvoSignatureCheck::ZelvoSignatureCheck (const ZelvoMd5::Digest& e, int channels, unsigned int bits, int blockFrames,
                                          ZelvoSideTasks* t, std::function<bool()> stop)
    : expected (e), checked (! isZero (e)), numChannels (channels), shift (32 - (int) bits),
      bytesPerSample ((bits + 7) / 8), tasks (checked ? t : nullptr), shouldStop (std::move (stop))
{
    // Blocks of 4096 frames give 16, and blocks of 48000 give 1, raised to 2 so that one can be
    // decoded while another is hashed.
    const auto count = tasks == nullptr ? (size_t) 1
                                        : (size_t) jlimit (2, (int) maxRingBlocks, ringFrames / jmax (1, blockFrames));
    // Half the ring: with 16 blocks a drain is posted once 8 wait, leaving 8 free to decode into
    // meanwhile.
    postEvery = std::max ((size_t) 1, count / 2);
    blocks.resize (count);

    for (auto& block : blocks)
    {
        block.samples.malloc ((size_t) numChannels * (size_t) blockFrames);
        block.channels.calloc ((size_t) numChannels + 1);

        if (block.samples == nullptr || block.channels == nullptr)
        {
            valid = false;
            return;
        }

        for (size_t c = 0; c < (size_t) numChannels; ++c)
            block.channels[c] = block.samples + c * (size_t) blockFrames;
    }
}

ZelvoSignatureCheck::~ZelvoSignatureCheck()
{
    bool posted = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
        posted = drainPosted;
    }

    // A drain posted holds on to this object until it has run, on whatever thread.
    if (posted)
        tasks->helpUntil ([this]
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return ! drainPosted;
        });
}

void ZelvoSignatureCheck::waitFor (const std::function<bool()>& done)
{
    // The mutex is taken only after shouldStop has returned, and done runs under it, so done must
    // not lock it again. A return does not mean done holds: callers test their condition
    // afterwards.
    tasks->helpUntil ([this, &done]
    {
        if (shouldStop())
            return true;

        const std::lock_guard<std::mutex> lock (mutex);
        return done();
    });
}

int* const* ZelvoSignatureCheck::nextBlock()
{
    if (tasks == nullptr)
        return blocks.front().channels.get();

    bool full = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        full = added - hashed == blocks.size();
    }

    if (full)
    {
        // A drain that left early because its thread had to exit leaves blocks waiting with none
        // posted; without a new one the wait could end only by a stop.
        postDrain();
        waitFor ([this] { return added - hashed < blocks.size(); });
    }

    const std::lock_guard<std::mutex> lock (mutex);

    if (added - hashed == blocks.size())
        return nullptr;   // stopped

    return blocks[added % blocks.size()].channels.get();
}

void ZelvoSignatureCheck::add (int frames)
{
    if (! checked)
        return;

    if (tasks == nullptr)
    {
        blocks.front().frames = frames;
        hash (blocks.front());
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        blocks[added % blocks.size()].frames = frames;
        ++added;

        // Fewer blocks stay waiting until a later add reaches the threshold or finish posts for
        // them.
        if (added - hashed < postEvery)
            return;
    }

    postDrain();
}

void ZelvoSignatureCheck::postDrain()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // One drain at a time keeps the blocks in audio order and the MD5 state on one thread.
        if (drainPosted || added == hashed)
            return;

        drainPosted = true;
    }

    tasks->post ([this] (ZelvoTranscoder&, Thread& thread) { drain (thread); });
}

void ZelvoSignatureCheck::drain (Thread& thread)
{
    for (;;)
    {
        const Block* block = nullptr;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            // Finding nothing to do and clearing the flag happen under one lock, so a block added
            // just afterwards can post a new drain.
            if (cancelled || added == hashed || thread.threadShouldExit())
            {
                drainPosted = false;
                return;
            }

            block = &blocks[hashed % blocks.size()];
        }

        // Hashed without the lock, so decoding can go on; the slot is not handed out again until
        // hashed moves past it.
        hash (*block);

        const std::lock_guard<std::mutex> lock (mutex);
        ++hashed;
    }
}

void ZelvoSignatureCheck::hash (const Block& block)
{
    // A few thousand bytes at a time: packed and hashed while still in the cache.
    constexpr int framesPerPiece = 256;
    uint8 bytes[framesPerPiece * 8 * 4];
    // Stereo 16-bit would fit 2048 frames and is held to 256; 16 channels of 4 bytes fit only 128.
    const auto maxFrames = (int) (sizeof (bytes) / (bytesPerSample * (size_t) numChannels));
    const auto piece = jmax (1, jmin (framesPerPiece, maxFrames));

    for (int from = 0; from < block.frames; from += piece)
    {
        const auto frames = jmin (piece, block.frames - from);
        const auto* channels = block.channels.get();
        size_t size = 0;

        switch (bytesPerSample)
        {
            case 1:  size = pack<1> (bytes, channels, numChannels, shift, from, frames); break;
            case 2:  size = pack<2> (bytes, channels, numChannels, shift, from, frames); break;
            case 3:  size = pack<3> (bytes, channels, numChannels, shift, from, frames); break;
            default: size = pack<4> (bytes, channels, numChannels, shift, from, frames); break;
        }

        md5.update (bytes, size);
    }
}

ZelvoSignatureCheck::Outcome ZelvoSignatureCheck::finish()
{
    if (! checked)
        return Outcome::matches;

    if (tasks != nullptr)
    {
        // The last blocks may be too few for add to have posted, such as 3 where it waits for 8.
        postDrain();
        waitFor ([this] { return added == hashed; });

        const std::lock_guard<std::mutex> lock (mutex);

        if (added != hashed)
            return Outcome::stopped;
    }

    return md5.finish() == expected ? Outcome::matches : Outcome::differs;
}
