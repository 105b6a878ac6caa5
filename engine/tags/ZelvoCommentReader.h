#pragma once

#include <taglib/tiostream.h>

#include "engine/tags/ZelvoTagFields.h"

// Reads the fields of a Vorbis comment (a FLAC comment block's body) from a
// stream, a batch of entries at a time: each batch is read by TagLib, so every
// field is taken as TagLib takes it, while a comment of hundreds of thousands of
// fields is never held whole, neither as bytes nor as TagLib's objects. A
// damaged comment is read up to its damage, as TagLib reads it; its pictures
// (METADATA_BLOCK_PICTURE) are not fields and are left to the caller.
class ZelvoCommentReader
{
public:
    // Adds the fields of the comment at [offset, offset + length) to `fields`,
    // unsorted.
    static void read (TagLib::IOStream& stream, long offset, unsigned int length, ZelvoTagFields& fields);
};
