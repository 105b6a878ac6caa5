#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include <optional>
#include <vector>

// The metadata blocks of a FLAC stream, walked header by header: a block's body
// is read only where its inner lengths are checked. Each block starts with a
// 4-byte header (last-block flag, type, 24-bit body length).
class ZelvoFlacChain
{
public:
    enum Type { streamInfo = 0, padding = 1, vorbisComment = 4, picture = 6 };

    struct Block
    {
        int type;
        long offset;          // of the header
        unsigned int length;  // of the body
    };

    // A PICTURE block's fields, and where its data lies in the stream.
    struct PictureHead
    {
        unsigned int type = 0;
        TagLib::ByteVector mimeType, description;
        unsigned int width = 0, height = 0, colourDepth = 0, colours = 0;
        long dataOffset = 0;
        unsigned int dataLength = 0;
    };

    static constexpr unsigned int headerBytes = 4;
    static constexpr unsigned int maxBodyBytes = 0xffffff;
    static constexpr unsigned char lastFlag = 0x80;

    // The blocks in order, from "fLaC" at `start` to the one flagged last;
    // nothing when the stream is no FLAC stream there or a block runs past its end.
    static std::optional<std::vector<Block>> read (TagLib::IOStream& stream, long start = 0);

    // Where "fLaC" starts: after an ID3v2 tag that some writers put ahead of it.
    static long startOf (TagLib::IOStream& stream);

    // Whether a comment or picture block's own lengths add up to its body;
    // blocks of other types are taken as they are.
    static bool isSoundBlock (TagLib::IOStream& stream, const Block& block);

    // A sound PICTURE block's fields, read without its data; nothing for a damaged one.
    static std::optional<PictureHead> readPictureHead (TagLib::IOStream& stream, const Block& block);

    // A strict reading of a FLAC file up to its audio: STREAMINFO first, every
    // comment and picture block's own lengths adding up to its body, and a frame
    // sync where the last block ends. What a decoder needs to find the audio.
    static bool isSound (TagLib::IOStream& stream);
};
