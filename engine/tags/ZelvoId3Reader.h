#pragma once

#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <vector>

#include "engine/tags/ZelvoPicture.h"

// Reads an ID3v2.3 or 2.4 tag frame by frame from a file, never holding it
// whole: its fields are what TagLib reads of it, and a picture whose frame's
// bytes are plain (not unsynchronised, compressed or encrypted) is left in the
// file as a byte range. TagLib reads every other frame, and the whole of any
// other tag, as it always does.
class ZelvoId3Reader
{
public:
    struct Result
    {
        TagLib::PropertyMap fields;
        std::vector<ZelvoPicture> pictures;   // in the tag's order
    };

    // The tag whose header starts at `offset` of `file`.
    static Result read (TagLib::File& file, long offset);
};
