/*
 * Makes pictures from TagLib's FLAC and ID3 ones, turns them back into FLAC ones, and renders a
 * FLAC block's start without the image bytes.
 */
#include "engine/tags/ZelvoPicture.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>

#include <memory>

TagLib::FLAC::Picture* ZelvoPicture::toFlac() const
{
    auto* p = new TagLib::FLAC::Picture();
    p->setType ((TagLib::FLAC::Picture::Type) type);
    p->setMimeType (mimeType);
    p->setDescription (description);
    p->setWidth (width);
    p->setHeight (height);
    p->setColorDepth (colourDepth);
    p->setNumColors (colours);
    // Empty while the bytes still lie in the source: load them first if the block must carry them.
    p->setData (data);
    return p;
}

TagLib::ByteVector ZelvoPicture::flacLead() const
{
    auto empty = *this;
    empty.data = TagLib::ByteVector();
    const std::unique_ptr<TagLib::FLAC::Picture> picture (empty.toFlac());
    const auto rendered = picture->render();
    const unsigned int lengthBytes = 4;
    // Without data the render ends in a zero length; the real one replaces it, big-endian: 300
    // bytes give 00 00 01 2C.
    return rendered.mid (0, rendered.size() - lengthBytes) + TagLib::ByteVector::fromUInt ((unsigned int) dataSize());
}

ZelvoPicture ZelvoPicture::fromFlac (const TagLib::FLAC::Picture& p)
{
    return { (int) p.type(), p.mimeType(), p.description(), p.width(), p.height(), p.colorDepth(), p.numColors(), p.data() };
}

ZelvoPicture ZelvoPicture::fromId3 (const TagLib::ID3v2::AttachedPictureFrame& frame)
{
    // An APIC frame has no fields for dimensions or colours, hence the zeros.
    return { (int) frame.type(), frame.mimeType(), frame.description(), 0, 0, 0, 0, frame.picture() };
}
