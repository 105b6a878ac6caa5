#pragma once

#include <taglib/rifffile.h>

// The chunks of a WAV file as TagLib's WAV reader walks them, without reading
// any tag: where the ID3 tag lies and the INFO list. A TagLib file, so that
// TagLib's own ID3 reader can still read the tag from it.
class ZelvoWavChunks : public TagLib::RIFF::File
{
public:
    // Walks the stream from its start; the stream stays the caller's.
    explicit ZelvoWavChunks (TagLib::IOStream& stream);

    // Where the first "ID3 " or "id3 " chunk's body starts, which TagLib reads
    // the tag from; -1 without one.
    long id3Offset() const;

    // The body of the first LIST chunk of INFO, whole; empty without one.
    TagLib::ByteVector infoList();

    TagLib::Tag* tag() const override                          { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override  { return nullptr; }
    bool save() override                                       { return false; }
};
