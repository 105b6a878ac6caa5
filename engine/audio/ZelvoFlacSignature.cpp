/*
 * Computes the MD5 signature on a second thread while the caller goes on decoding. A fixed set of
 * chunks circulates: add() fills one, pass() queues it in `full`, and the hashing thread takes it
 * through Feed, turns it into bytes and returns it to `spare`. Both queues and `ended` are shared
 * under `lock`, with one condition variable for both directions. finish() must follow the last
 * add(), since it ends the thread, and `signature` is read only once that thread is joined.
 */
#include "engine/audio/ZelvoFlacSignature.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
// Few enough hand-overs between the threads to cost nothing, small enough
// chunks for a short file.
constexpr int chunkFrames = 16384;
// One being filled, one waiting, one being hashed: the decoding waits only
// when the hashing falls behind.
constexpr int chunksInFlight = 3;

template <int bytes>
uint8* interleave (const int32* samples, int numChannels, int frames, uint8* out) noexcept
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            // Channel c starts at c * chunkFrames however full the chunk is, the same stride add()
            // writes with, so a partly filled last chunk reads correctly.
            const auto v = (uint32) samples[(size_t) c * chunkFrames + (size_t) i];

            // Low byte first. Negative samples keep their two's complement form: -2 in two bytes
            // gives FE FF.
            for (int b = 0; b < bytes; ++b)
                *out++ = (uint8) (v >> (8 * b));
        }

    return out;
}
} // namespace

// The chunks as the bytes the signature is taken of, each waited for.
class ZelvoFlacSignature::Feed : public InputStream
{
public:
    // Depths are rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2, 17 bits give 3. `bytes`
    // has room for one full chunk.
    explicit Feed (ZelvoFlacSignature& o)
        : owner (o), bytesPerSample ((int) (o.bitsPerSample + 7) / 8),
          bytes ((size_t) chunkFrames * (size_t) o.numChannels * (size_t) bytesPerSample)
    {
    }

    // Gives at most what is left of the current chunk, so a read may come back short. A 0 for lack
    // of chunks is what tells the hash that the audio is over.
    int read (void* dest, int wanted) override
    {
        if (at == end && ! refill())
            return 0;

        const auto n = jmin ((size_t) wanted, (size_t) (end - at));
        memcpy (dest, at, n);
        at += n;
        position += (int64) n;
        return (int) n;
    }

    int64 getTotalLength() override      { return -1; }
    bool isExhausted() override          { return false; }
    int64 getPosition() override         { return position; }
    bool setPosition (int64) override    { return false; }

private:
    bool refill()
    {
        auto chunk = owner.nextFull();

        if (chunk == nullptr)
            return false;

        at = bytes.get();
        end = format (*chunk);
        // The samples have been copied into `bytes` by now, so the chunk can be refilled while
        // those bytes are still being hashed.
        owner.recycle (std::move (chunk));
        return true;
    }

    uint8* format (const Chunk& chunk) noexcept
    {
        const auto* samples = chunk.samples.get();

        switch (bytesPerSample)
        {
            case 1:  return interleave<1> (samples, owner.numChannels, chunk.frames, bytes);
            case 2:  return interleave<2> (samples, owner.numChannels, chunk.frames, bytes);
            case 3:  return interleave<3> (samples, owner.numChannels, chunk.frames, bytes);
            default: return interleave<4> (samples, owner.numChannels, chunk.frames, bytes);
        }
    }

    ZelvoFlacSignature& owner;
    const int bytesPerSample;
    HeapBlock<uint8> bytes;
    uint8* at = nullptr;
    uint8* end = nullptr;
    int64 position = 0;
};

ZelvoFlacSignature::ZelvoFlacSignature (int channels, unsigned int bits) : numChannels (channels), bitsPerSample (bits)
{
    for (int i = 0; i < chunksInFlight; ++i)
    {
        auto chunk = std::make_unique<Chunk>();
        chunk->samples.malloc ((size_t) chunkFrames * (size_t) numChannels);
        spare.push_back (std::move (chunk));
    }

    // Started last, because the thread uses the queues and the layout at once.
    hashing = std::thread ([this]
    {
        Feed feed (*this);
        signature = MD5 (feed).getRawChecksumData();
    });
}

ZelvoFlacSignature::~ZelvoFlacSignature()
{
    if (hashing.joinable())
    {
        {
            // Drops what is still queued, so the join waits for the chunk in hand at most and not
            // for the whole backlog.
            const std::lock_guard<std::mutex> guard (lock);
            full.clear();
        }

        stop();
    }
}

void ZelvoFlacSignature::add (const int32* const* channels, int frames)
{
    for (int done = 0; done < frames;)
    {
        if (filling == nullptr)
        {
            std::unique_lock<std::mutex> guard (lock);
            // With every chunk queued or being hashed, the decoding thread waits here, which keeps
            // memory bounded.
            changed.wait (guard, [this] { return ! spare.empty(); });
            filling = std::move (spare.front());
            spare.pop_front();
        }

        // A chunk holding 15000 frames takes 1384 of 4096 new ones; the other 2712 go into the
        // next chunk on the next turn.
        const auto n = jmin (frames - done, chunkFrames - filling->frames);

        for (int c = 0; c < numChannels; ++c)
            memcpy (filling->samples + (size_t) c * chunkFrames + (size_t) filling->frames, channels[c] + done,
                    (size_t) n * sizeof (int32));

        filling->frames += n;
        done += n;

        if (filling->frames == chunkFrames)
            pass (std::move (filling));
    }
}

MemoryBlock ZelvoFlacSignature::finish()
{
    // The last chunk is seldom full; without this its frames would be missing from the signature.
    if (filling != nullptr && filling->frames > 0)
        pass (std::move (filling));

    stop();
    return signature;
}

void ZelvoFlacSignature::pass (std::unique_ptr<Chunk> chunk)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        full.push_back (std::move (chunk));
    }

    // add() and the hashing thread wait on the same variable for different conditions, so all are
    // woken and each checks its own.
    changed.notify_all();
}

std::unique_ptr<ZelvoFlacSignature::Chunk> ZelvoFlacSignature::nextFull()
{
    std::unique_lock<std::mutex> guard (lock);
    // `ended` alone doesn't stop the reading: chunks still queued are handed out first, and null
    // comes only when none is left.
    changed.wait (guard, [this] { return ! full.empty() || ended; });

    if (full.empty())
        return nullptr;

    auto chunk = std::move (full.front());
    full.pop_front();
    return chunk;
}

void ZelvoFlacSignature::recycle (std::unique_ptr<Chunk> chunk)
{
    chunk->frames = 0;

    {
        const std::lock_guard<std::mutex> guard (lock);
        spare.push_back (std::move (chunk));
    }

    changed.notify_all();
}

void ZelvoFlacSignature::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        ended = true;
    }

    changed.notify_all();

    if (hashing.joinable())
        hashing.join();
}
