#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tags/ZelvoPicture.h"

class ZelvoTagFileStream;

// Puts a new comment header in place in a Vorbis stream: its pictures are
// base64-coded into METADATA_BLOCK_PICTURE from wherever their bytes lie and
// paged as they are coded, so memory is that of a page, whatever their size.
// The audio pages after the headers move by the comment's growth and are
// numbered anew, their checksums made again.
class ZelvoOggCommentWriter
{
public:
    using Pictures = std::vector<std::shared_ptr<const ZelvoPicture>>;

    // The stream stays the caller's and must outlive the writer.
    explicit ZelvoOggCommentWriter (ZelvoTagFileStream& target);

    // Reads the target's headers: false unless it is a Vorbis stream whose
    // identification header has the first page to itself and whose setup
    // header ends a page, as the encoder writes them.
    bool readHeaders();

    // The comment header the target holds, after its packet type and "vorbis".
    const TagLib::ByteVector& comment() const noexcept  { return oldComment; }

    // Writes the comment header: `fields` is a comment's vendor, count and
    // fields without a framing bit; the pictures follow, counted in. `source`
    // holds the bytes of pictures that lie in it. False when a write, or a read
    // of the source, failed.
    bool write (const TagLib::ByteVector& fields, const Pictures& pictures, TagLib::IOStream* source);

private:
    bool renumberPages (long from, int64_t added);

    ZelvoTagFileStream& stream;
    TagLib::ByteVector oldComment, setup;
    uint32_t serial = 0, firstSequence = 0;
    long headerStart = 0, audioStart = 0;
    int64_t headerPages = 0;
};
