/*
 * Finds a WAV file's tag chunks by scanning, in file order, the chunk list that TagLib's RIFF base
 * class builds.
 */
#include "engine/tags/ZelvoWavChunks.h"

namespace
{
TagLib::IOStream* fromStart (TagLib::IOStream& stream)
{
    // TagLib walks a RIFF file from where the stream stands.
    stream.seek (0);
    return &stream;
}
} // namespace

// The rewind has to happen inside the base initialiser, because the base constructor already reads
// the chunks; WAV stores their sizes little-endian.
ZelvoWavChunks::ZelvoWavChunks (TagLib::IOStream& stream) : TagLib::RIFF::File (fromStart (stream), LittleEndian) {}

long ZelvoWavChunks::id3Offset() const
{
    for (unsigned int i = 0; i < chunkCount(); ++i)
        if (const auto name = chunkName (i); name == "ID3 " || name == "id3 ")
            return (long) chunkOffset (i);

    return -1;
}

TagLib::ByteVector ZelvoWavChunks::infoList()
{
    for (unsigned int i = 0; i < chunkCount(); ++i)
        if (chunkName (i) == "LIST")
            if (auto body = chunkData (i); body.startsWith ("INFO"))
                return body;

    return {};
}
