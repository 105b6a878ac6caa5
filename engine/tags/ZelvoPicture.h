#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include <cstddef>

namespace TagLib
{
namespace FLAC
{
class Picture;
}
namespace ID3v2
{
class AttachedPictureFrame;
}
} // namespace TagLib

// A picture of a file's tags, its bytes held in memory or left where they lie
// in the source until they are written: a source's pictures may take hundreds
// of megabytes.
struct ZelvoPicture
{
    int type = 0;
    TagLib::String mimeType, description;
    int width = 0, height = 0, colourDepth = 0, colours = 0;
    TagLib::ByteVector data;
    // Where the bytes lie in the source, for a picture not read into `data`.
    long sourceOffset = -1;
    size_t sourceBytes = 0;

    bool isInSource() const noexcept  { return sourceOffset >= 0; }
    size_t dataSize() const noexcept  { return isInSource() ? sourceBytes : data.size(); }

    // What a FLAC PICTURE block and a METADATA_BLOCK_PICTURE comment hold; the caller owns it.
    TagLib::FLAC::Picture* toFlac() const;

    // A FLAC PICTURE block's body as TagLib renders it, without the picture's
    // bytes, which end it after their length: they are written after it from
    // wherever they lie.
    TagLib::ByteVector flacLead() const;

    static ZelvoPicture fromFlac (const TagLib::FLAC::Picture& p);
    static ZelvoPicture fromId3 (const TagLib::ID3v2::AttachedPictureFrame& frame);
};
