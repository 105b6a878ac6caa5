/*
 * Walks the metadata blocks of a FLAC stream by their headers and checks that the lengths inside
 * comment and picture blocks fill their bodies exactly. read() gathers the blocks; the checks take
 * one of them and follow its inner lengths through Fields, a cursor that refuses to leave the
 * body. isSound() joins the two and looks for a frame sync after the last block. The stream's
 * position is shared, so the code seeks before it reads instead of relying on where an earlier
 * step left it.
 */
#include "engine/tags/ZelvoFlacChain.h"

#include <taglib/tbytevector.h>

#include <algorithm>

namespace
{
const unsigned int streamInfoBytes = 34;

// A FLAC frame starts with 14 sync bits, a reserved 0 and the blocking strategy.
bool isFrameSync (const TagLib::ByteVector& b)
{
    // The mask drops the blocking strategy bit, so ff f8 and ff f9 both pass. The size comes
    // first: a stream that ends with its metadata gives fewer than two bytes.
    return b.size() == 2 && (unsigned char) b[0] == 0xff && ((unsigned char) b[1] & 0xfe) == 0xf8;
}

// Walks length-prefixed fields (big-endian for pictures, little-endian for
// comments) through a block's body, read from the stream as it goes: a picture's
// data is skipped, never read. Any length past the body fails the walk.
class Fields
{
public:
    Fields (TagLib::IOStream& s, const ZelvoFlacChain::Block& block, bool big)
        : stream (s), at (block.offset + (long) ZelvoFlacChain::headerBytes), end (at + (long) block.length), bigEndian (big)
    {
    }

    bool skipNumbers (long count)  { return advance (4 * count); }
    bool skipField()               { unsigned int n = 0; return readNumber (n) && advance ((long) n); }
    bool atEnd() const             { return at == end; }
    long offset() const            { return at; }

    bool readField (TagLib::ByteVector& field)
    {
        unsigned int n = 0;

        if (! readNumber (n) || (long) n > end - at)
            return false;

        // Loading the window may have left the stream well past this field.
        stream.seek (at);
        field = stream.readBlock (n);
        return field.size() == n && advance ((long) n);
    }

    bool readNumber (unsigned int& n)
    {
        if (end - at < 4)
            return false;

        // A number that straddles the window's end starts a new window: with 65536 bytes held from
        // 1000, one at 66534 needs bytes up to 66538, past 66536. The empty first window fails the
        // same test.
        if (at < windowStart || at + 4 > windowStart + (long) window.size())
        {
            stream.seek (at);
            window = stream.readBlock ((unsigned long) std::min (windowBytes, end - at));
            windowStart = at;

            if (window.size() < 4)
                return false;
        }

        n = window.toUInt ((unsigned int) (at - windowStart), bigEndian);
        return advance (4);
    }

private:
    bool advance (long n)
    {
        if (n > end - at)
            return false;

        at += n;
        return true;
    }

    // Lengths are read through a window of the body: a comment of many short fields is not read 4 bytes at a time.
    static constexpr long windowBytes = 65536;

    TagLib::IOStream& stream;
    TagLib::ByteVector window;
    long windowStart = 0;
    long at;
    const long end;
    const bool bigEndian;
};

bool isSoundComment (TagLib::IOStream& stream, const ZelvoFlacChain::Block& block)
{
    Fields f (stream, block, false);
    unsigned int count = 0;

    if (! f.skipField() || ! f.readNumber (count))
        return false;

    // A huge false count costs little: the loop ends at the first length that does not fit.
    for (unsigned int i = 0; i < count; ++i)
        if (! f.skipField())
            return false;

    // Bytes left over fail too. A 40-byte body with a 6-byte vendor string and two 9-byte entries
    // passes: 4 + 6 + 4 + 2 * 13 = 40.
    return f.atEnd();
}

bool isSoundPicture (TagLib::IOStream& stream, const ZelvoFlacChain::Block& block)
{
    Fields f (stream, block, true);
    return f.skipNumbers (1) && f.skipField() && f.skipField() && f.skipNumbers (4) && f.skipField() && f.atEnd();
}
} // namespace

long ZelvoFlacChain::startOf (TagLib::IOStream& stream)
{
    const unsigned int id3HeaderBytes = 10;
    stream.seek (0);
    const auto head = stream.readBlock (id3HeaderBytes);

    if (head.size() != id3HeaderBytes || ! head.startsWith ("ID3"))
        return 0;

    // A sync-safe size: seven bits a byte; a footer flag adds ten bytes more.
    long size = 0;

    for (unsigned int i = 6; i < 10; ++i)
        size = (size << 7) | (head[i] & 0x7f);

    const auto footerBytes = (head[5] & 0x10) != 0 ? 10 : 0;
    // Size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the result is 267, or 277 with a footer.
    // Whether "fLaC" is there is left to read().
    return (long) id3HeaderBytes + size + footerBytes;
}

std::optional<std::vector<ZelvoFlacChain::Block>> ZelvoFlacChain::read (TagLib::IOStream& stream, long start)
{
    stream.seek (start);

    if (stream.readBlock (4) != "fLaC")
        return std::nullopt;

    const auto end = stream.length();
    std::vector<Block> blocks;

    // Left only by a return, so a list that is returned holds at least one block.
    for (long at = start + 4;;)
    {
        stream.seek (at);
        const auto header = stream.readBlock (headerBytes);

        if (header.size() != headerBytes)
            return std::nullopt;

        const auto flags = (unsigned char) header[0];
        // Header 84 00 01 00 is a last block of type 4 with 256 body bytes; the walk moves on by
        // 260.
        blocks.push_back ({ flags & ~lastFlag, at, header.toUInt (1, 3, true) });
        at += (long) headerBytes + (long) blocks.back().length;

        if (at > end)
            return std::nullopt;

        if ((flags & lastFlag) != 0)
            return blocks;
    }
}

bool ZelvoFlacChain::isSoundBlock (TagLib::IOStream& stream, const Block& block)
{
    switch (block.type)
    {
        case vorbisComment: return isSoundComment (stream, block);
        case picture:       return isSoundPicture (stream, block);
        default:            return true;
    }
}

std::optional<ZelvoFlacChain::PictureHead> ZelvoFlacChain::readPictureHead (TagLib::IOStream& stream, const Block& block)
{
    Fields f (stream, block, true);
    PictureHead p;

    if (! f.readNumber (p.type) || ! f.readField (p.mimeType) || ! f.readField (p.description) || ! f.readNumber (p.width)
        || ! f.readNumber (p.height) || ! f.readNumber (p.colourDepth) || ! f.readNumber (p.colours)
        || ! f.readNumber (p.dataLength))
        return std::nullopt;

    p.dataOffset = f.offset();
    const auto blockEnd = block.offset + (long) headerBytes + (long) block.length;
    return (long) p.dataLength == blockEnd - p.dataOffset ? std::optional<PictureHead> (p) : std::nullopt;
}

bool ZelvoFlacChain::isSound (TagLib::IOStream& stream)
{
    const auto blocks = read (stream);

    // With read()'s default start of 0, a stream that has an ID3v2 tag ahead of "fLaC" fails here.
    if (! blocks || blocks->front().type != streamInfo || blocks->front().length != streamInfoBytes)
        return false;

    for (const auto& block : *blocks)
        if (! isSoundBlock (stream, block))
            return false;

    stream.seek (blocks->back().offset + (long) headerBytes + (long) blocks->back().length);
    return isFrameSync (stream.readBlock (2));
}
