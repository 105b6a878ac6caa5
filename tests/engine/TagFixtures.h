#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

using namespace juce;

namespace fixtures
{
// Tag fields as a reader reports them: upper-case names, values in order.
using Fields = std::map<String, StringArray>;

struct TestPicture
{
    int type = 3;   // front cover
    String mimeType, description;
    MemoryBlock data;

    bool operator== (const TestPicture& o) const
    {
        return type == o.type && mimeType == o.mimeType && description == o.description && data == o.data;
    }
};

// Random bytes standing in for an image: tags carry them untouched.
TestPicture picture (size_t bytes, const String& description = "Front");

// One RIFF chunk, by hand: id, body, and the size written in its header
// (negative: the body's true size), to build damaged files.
struct RiffChunk
{
    String id;
    MemoryBlock body;
    int64 declaredSize = -1;
};

// A LIST/INFO chunk of these items, each text taken byte for byte (NUL added).
RiffChunk infoChunk (const std::vector<std::pair<String, MemoryBlock>>& items);
MemoryBlock utf8 (const String& text);
// One ID3v2.4 frame, by hand; `flags` and a false `declaredSize` make damaged ones.
struct Id3Frame
{
    String id;
    MemoryBlock body;
    int flags = 0;
    int64 declaredSize = -1;
};

// A text frame in UTF-8, several values NUL-separated.
Id3Frame textFrame (const String& id, const StringArray& values);
// An ID3v2.4 tag of these frames in an `id3 ` chunk.
RiffChunk id3ChunkOf (const std::vector<Id3Frame>& frames);
// The same for fields and pictures: TIT2, TPE1, ... for the common names,
// COMM for COMMENT, TXXX for the rest, APIC for pictures.
RiffChunk id3Chunk (const Fields& fields, const std::vector<TestPicture>& pictures = {});
// Appends chunks after the last one of a WAV file and fixes its RIFF size.
void appendChunks (const File& wav, const std::vector<RiffChunk>& chunks);

// What a WAV file holds, read by this walk alone: the ids of its chunks in
// order, its INFO items (raw bytes, NUL cut) and its ID3 chunk's fields and pictures.
struct WavTags
{
    StringArray chunkIds;
    std::map<String, MemoryBlock> info;
    Fields id3;
    std::vector<TestPicture> pictures;
    bool riffSizeRight = false;   // the RIFF size is the file's, and its chunks end where the file does
};
WavTags readWavTags (const File& wav);

// A FLAC PICTURE block body as FLAC and Vorbis comments store it.
MemoryBlock pictureBlock (const TestPicture& p);
TestPicture parsePictureBlock (const MemoryBlock& block);

// Fields from NAME=value lines (metaflac --export-tags-to, vorbiscomment -l).
Fields parseCommentLines (const String& text);
// The same as lines for metaflac --import-tags-from and vorbiscomment -c.
String commentLines (const Fields& fields);
} // namespace fixtures
