/*
 * Computes MD5 over 64-byte blocks while the input comes in pieces of any size. update() first
 * completes a block begun by an earlier call, hashes whole blocks straight from the caller's
 * memory and keeps the rest in `pending`; transform() folds each block into the four state words.
 * finish() feeds the padding through update() too, so the state is then that of the padded message
 * and can't be continued.
 */
#include "engine/audio/ZelvoMd5.h"

#include <cstring>

namespace
{
// n must lie between 1 and 31, as a shift by 32 is undefined; the steps use 4 to 23.
inline uint32 rotate (uint32 x, int n) noexcept  { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters: 01 02 03
// 04 gives 0x04030201.
inline uint32 word (const uint8* p) noexcept
{
    return (uint32) p[0] | (uint32) p[1] << 8 | (uint32) p[2] << 16 | (uint32) p[3] << 24;
}

// One step of each round: a += f(b, c, d) + x + t, rotated, plus b. The terms
// that don't wait for b are added first, so that they overlap the previous step.
#define ZELVO_MD5_STEP(f, a, b, c, d, x, t, s) \
    a += (x) + (t);                             \
    a += f (b, c, d);                           \
    a = b + rotate (a, s)

// The second round's function as two terms, one of which needs no b: the sum
// equals the choice because the two never share a bit.
#define ZELVO_MD5_STEP2(a, b, c, d, x, t, s) \
    a += (x) + (t) + (c & ~d);               \
    a += b & d;                              \
    a = b + rotate (a, s)

// Takes y's bit where x has a one and z's where it has a zero: x = 1100, y = 1010, z = 0110 gives
// 1010.
inline uint32 f1 (uint32 x, uint32 y, uint32 z) noexcept  { return z ^ (x & (y ^ z)); }
inline uint32 f3 (uint32 x, uint32 y, uint32 z) noexcept  { return x ^ y ^ z; }
inline uint32 f4 (uint32 x, uint32 y, uint32 z) noexcept  { return y ^ (x | ~z); }
} // namespace

// Reads exactly 64 bytes at `block`; each call builds on the state the previous one left, so
// blocks must come in order.
void ZelvoMd5::transform (const uint8* block) noexcept
{
    uint32 x[16];

    for (int i = 0; i < 16; ++i)
        x[i] = word (block + 4 * i);

    auto a = state[0], b = state[1], c = state[2], d = state[3];

    // First round: the words in order. The four variables change roles by one place each step, so
    // every step needs the result of the one before, and the lines can't be reordered.
    ZELVO_MD5_STEP (f1, a, b, c, d, x[0], 0xd76aa478, 7);
    ZELVO_MD5_STEP (f1, d, a, b, c, x[1], 0xe8c7b756, 12);
    ZELVO_MD5_STEP (f1, c, d, a, b, x[2], 0x242070db, 17);
    ZELVO_MD5_STEP (f1, b, c, d, a, x[3], 0xc1bdceee, 22);
    ZELVO_MD5_STEP (f1, a, b, c, d, x[4], 0xf57c0faf, 7);
    ZELVO_MD5_STEP (f1, d, a, b, c, x[5], 0x4787c62a, 12);
    ZELVO_MD5_STEP (f1, c, d, a, b, x[6], 0xa8304613, 17);
    ZELVO_MD5_STEP (f1, b, c, d, a, x[7], 0xfd469501, 22);
    ZELVO_MD5_STEP (f1, a, b, c, d, x[8], 0x698098d8, 7);
    ZELVO_MD5_STEP (f1, d, a, b, c, x[9], 0x8b44f7af, 12);
    ZELVO_MD5_STEP (f1, c, d, a, b, x[10], 0xffff5bb1, 17);
    ZELVO_MD5_STEP (f1, b, c, d, a, x[11], 0x895cd7be, 22);
    ZELVO_MD5_STEP (f1, a, b, c, d, x[12], 0x6b901122, 7);
    ZELVO_MD5_STEP (f1, d, a, b, c, x[13], 0xfd987193, 12);
    ZELVO_MD5_STEP (f1, c, d, a, b, x[14], 0xa679438e, 17);
    ZELVO_MD5_STEP (f1, b, c, d, a, x[15], 0x49b40821, 22);

    // Second round: the word index starts at 1 and goes up by 5, modulo 16: 1, 6, 11, 0.
    ZELVO_MD5_STEP2 (a, b, c, d, x[1], 0xf61e2562, 5);
    ZELVO_MD5_STEP2 (d, a, b, c, x[6], 0xc040b340, 9);
    ZELVO_MD5_STEP2 (c, d, a, b, x[11], 0x265e5a51, 14);
    ZELVO_MD5_STEP2 (b, c, d, a, x[0], 0xe9b6c7aa, 20);
    ZELVO_MD5_STEP2 (a, b, c, d, x[5], 0xd62f105d, 5);
    ZELVO_MD5_STEP2 (d, a, b, c, x[10], 0x02441453, 9);
    ZELVO_MD5_STEP2 (c, d, a, b, x[15], 0xd8a1e681, 14);
    ZELVO_MD5_STEP2 (b, c, d, a, x[4], 0xe7d3fbc8, 20);
    ZELVO_MD5_STEP2 (a, b, c, d, x[9], 0x21e1cde6, 5);
    ZELVO_MD5_STEP2 (d, a, b, c, x[14], 0xc33707d6, 9);
    ZELVO_MD5_STEP2 (c, d, a, b, x[3], 0xf4d50d87, 14);
    ZELVO_MD5_STEP2 (b, c, d, a, x[8], 0x455a14ed, 20);
    ZELVO_MD5_STEP2 (a, b, c, d, x[13], 0xa9e3e905, 5);
    ZELVO_MD5_STEP2 (d, a, b, c, x[2], 0xfcefa3f8, 9);
    ZELVO_MD5_STEP2 (c, d, a, b, x[7], 0x676f02d9, 14);
    ZELVO_MD5_STEP2 (b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Third round: from 5 in steps of 3: 5, 8, 11, 14, 1.
    ZELVO_MD5_STEP (f3, a, b, c, d, x[5], 0xfffa3942, 4);
    ZELVO_MD5_STEP (f3, d, a, b, c, x[8], 0x8771f681, 11);
    ZELVO_MD5_STEP (f3, c, d, a, b, x[11], 0x6d9d6122, 16);
    ZELVO_MD5_STEP (f3, b, c, d, a, x[14], 0xfde5380c, 23);
    ZELVO_MD5_STEP (f3, a, b, c, d, x[1], 0xa4beea44, 4);
    ZELVO_MD5_STEP (f3, d, a, b, c, x[4], 0x4bdecfa9, 11);
    ZELVO_MD5_STEP (f3, c, d, a, b, x[7], 0xf6bb4b60, 16);
    ZELVO_MD5_STEP (f3, b, c, d, a, x[10], 0xbebfbc70, 23);
    ZELVO_MD5_STEP (f3, a, b, c, d, x[13], 0x289b7ec6, 4);
    ZELVO_MD5_STEP (f3, d, a, b, c, x[0], 0xeaa127fa, 11);
    ZELVO_MD5_STEP (f3, c, d, a, b, x[3], 0xd4ef3085, 16);
    ZELVO_MD5_STEP (f3, b, c, d, a, x[6], 0x04881d05, 23);
    ZELVO_MD5_STEP (f3, a, b, c, d, x[9], 0xd9d4d039, 4);
    ZELVO_MD5_STEP (f3, d, a, b, c, x[12], 0xe6db99e5, 11);
    ZELVO_MD5_STEP (f3, c, d, a, b, x[15], 0x1fa27cf8, 16);
    ZELVO_MD5_STEP (f3, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Fourth round: from 0 in steps of 7: 0, 7, 14, 5.
    ZELVO_MD5_STEP (f4, a, b, c, d, x[0], 0xf4292244, 6);
    ZELVO_MD5_STEP (f4, d, a, b, c, x[7], 0x432aff97, 10);
    ZELVO_MD5_STEP (f4, c, d, a, b, x[14], 0xab9423a7, 15);
    ZELVO_MD5_STEP (f4, b, c, d, a, x[5], 0xfc93a039, 21);
    ZELVO_MD5_STEP (f4, a, b, c, d, x[12], 0x655b59c3, 6);
    ZELVO_MD5_STEP (f4, d, a, b, c, x[3], 0x8f0ccc92, 10);
    ZELVO_MD5_STEP (f4, c, d, a, b, x[10], 0xffeff47d, 15);
    ZELVO_MD5_STEP (f4, b, c, d, a, x[1], 0x85845dd1, 21);
    ZELVO_MD5_STEP (f4, a, b, c, d, x[8], 0x6fa87e4f, 6);
    ZELVO_MD5_STEP (f4, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    ZELVO_MD5_STEP (f4, c, d, a, b, x[6], 0xa3014314, 15);
    ZELVO_MD5_STEP (f4, b, c, d, a, x[13], 0x4e0811a1, 21);
    ZELVO_MD5_STEP (f4, a, b, c, d, x[4], 0xf7537e82, 6);
    ZELVO_MD5_STEP (f4, d, a, b, c, x[11], 0xbd3af235, 10);
    ZELVO_MD5_STEP (f4, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    ZELVO_MD5_STEP (f4, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding to the old state chains the blocks together; the sums are meant to wrap at 32 bits.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef ZELVO_MD5_STEP
#undef ZELVO_MD5_STEP2

void ZelvoMd5::update (const uint8* data, size_t size) noexcept
{
    length += size;

    if (pendingSize > 0)
    {
        // With 50 bytes pending and 100 arriving, 14 complete the block. Of the 86 left, 64 are
        // hashed in place below and 22 are kept.
        const auto n = std::min (size, sizeof (pending) - pendingSize);
        std::memcpy (pending + pendingSize, data, n);
        pendingSize += n;
        data += n;
        size -= n;

        // The input is used up here. Going on would set pendingSize to 0 and lose the bytes
        // gathered so far.
        if (pendingSize < sizeof (pending))
            return;

        transform (pending);
        pendingSize = 0;
    }

    for (; size >= sizeof (pending); data += sizeof (pending), size -= sizeof (pending))
        transform (data);

    // `pending` is empty at this point and fewer than 64 bytes are left, so they fit from its
    // start.
    std::memcpy (pending, data, size);
    pendingSize = size;
}

ZelvoMd5::Digest ZelvoMd5::finish() noexcept
{
    // Taken before the padding goes through update(), which adds to `length` as well.
    const auto bits = length * 8;
    // A one bit, zeros up to 8 bytes short of a block, then the length in bits.
    uint8 tail[72] { 0x80 };
    // With 3 bytes pending this is 53, and 3 + 53 + 8 fills one block. With 60 pending the length
    // no longer fits, so it is 60, and 60 + 60 + 8 fills two. The largest value is 64, at 56
    // pending, which with the length takes all 72 bytes of `tail`.
    const auto padding = (pendingSize < 56 ? 56 : 120) - pendingSize;

    for (int i = 0; i < 8; ++i)
        tail[padding + (size_t) i] = (uint8) (bits >> (8 * i));

    // This ends exactly on a block boundary, so nothing stays pending and the state is complete.
    update (tail, padding + 8);

    Digest digest;

    // Each state word gives its low byte first: 0x67452301 would come out as 01 23 45 67.
    for (size_t i = 0; i < 16; ++i)
        digest[i] = (uint8) (state[i / 4] >> (8 * (i % 4)));

    return digest;
}
