#include "engine/tags/ZelvoFlacPaddingStream.h"

namespace
{
const uint8 lastBlockFlag = 0x80;
const uint8 streamInfoType = 0;
const uint8 paddingType = 1;
const int64 maxBlockBytes = 0xffffff;   // a block's length has 24 bits
const size_t streamInfoBytes = 34;

// Through a small buffer: a buffer the size of the room would be fresh memory
// for every file, and on some machines each fresh page costs more than its write.
bool writeZeros (OutputStream& out, int64 count)
{
    static const char zeros[4096] = {};

    for (auto left = count; left > 0; left -= (int64) sizeof (zeros))
        if (! out.write (zeros, (size_t) jmin (left, (int64) sizeof (zeros))))
            return false;

    return true;
}

bool isFlacHead (const uint8* p)
{
    const auto length = ((size_t) p[5] << 16) | ((size_t) p[6] << 8) | p[7];
    return memcmp (p, "fLaC", 4) == 0 && (p[4] & ~lastBlockFlag) == streamInfoType && length == streamInfoBytes;
}
} // namespace

ZelvoFlacPaddingStream::ZelvoFlacPaddingStream (OutputStream& d, int64 bytes)
    : destination (d), start (d.getPosition()), paddingBytes (jmax ((int64) 0, bytes))
{
}

ZelvoFlacPaddingStream::~ZelvoFlacPaddingStream()
{
    passHead();
}

int64 ZelvoFlacPaddingStream::physical (int64 logical) const noexcept
{
    return start + logical + (logical >= (int64) headBytes ? added : 0);
}

bool ZelvoFlacPaddingStream::passHead()
{
    if (headPassed)
        return true;

    headPassed = true;
    auto* p = static_cast<uint8*> (head.getData());

    if (head.getSize() < headBytes || paddingBytes == 0 || ! isFlacHead (p))
        return destination.write (head.getData(), head.getSize());

    // The padding takes STREAMINFO's place as the last block, if it was.
    const auto wasLast = (p[4] & lastBlockFlag) != 0;
    p[4] = (uint8) (p[4] & ~lastBlockFlag);
    bool ok = destination.write (p, headBytes);

    // A block holds at most 16 MiB: more room takes several.
    for (auto left = paddingBytes; ok && left > 0;)
    {
        const auto blockBytes = jmin (left, maxBlockBytes);
        left -= blockBytes;
        const uint8 header[] = { (uint8) (paddingType | (left == 0 && wasLast ? lastBlockFlag : 0)),
                                 (uint8) (blockBytes >> 16), (uint8) (blockBytes >> 8), (uint8) blockBytes };
        ok = destination.write (header, sizeof (header)) && writeZeros (destination, blockBytes);
        added += (int64) sizeof (header) + blockBytes;
    }

    return ok && destination.write (p + headBytes, head.getSize() - headBytes);
}

bool ZelvoFlacPaddingStream::write (const void* data, size_t numBytes)
{
    if (headPassed)
        return destination.write (data, numBytes);

    const auto taken = jmin (numBytes, headBytes - head.getSize());
    head.append (data, taken);

    if (head.getSize() < headBytes)
        return true;

    return passHead() && destination.write (static_cast<const char*> (data) + taken, numBytes - taken);
}

bool ZelvoFlacPaddingStream::setPosition (int64 newPosition)
{
    // A seek before the head is complete gives up the padding.
    if (! headPassed)
    {
        paddingBytes = 0;
        passHead();
    }

    return destination.setPosition (physical (newPosition));
}

int64 ZelvoFlacPaddingStream::getPosition()
{
    if (! headPassed)
        return (int64) head.getSize();

    const auto at = destination.getPosition() - start;
    return at >= (int64) headBytes + added ? at - added : jmin (at, (int64) headBytes);
}

void ZelvoFlacPaddingStream::flush()
{
    destination.flush();
}
