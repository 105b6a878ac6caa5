#include "engine/tags/ZelvoPicture.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>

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
    p->setData (data);
    return p;
}

ZelvoPicture ZelvoPicture::fromFlac (const TagLib::FLAC::Picture& p)
{
    return { (int) p.type(), p.mimeType(), p.description(), p.width(), p.height(), p.colorDepth(), p.numColors(), p.data() };
}

ZelvoPicture ZelvoPicture::fromId3 (const TagLib::ID3v2::AttachedPictureFrame& frame)
{
    return { (int) frame.type(), frame.mimeType(), frame.description(), 0, 0, 0, 0, frame.picture() };
}
