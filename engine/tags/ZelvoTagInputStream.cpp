/*
 * Serves TagLib's reads, seeks and size queries from a juce::InputStream whose own position is the
 * only one kept, so all of them act on the same place; with a null source they give zero or an
 * empty block.
 */
#include "engine/tags/ZelvoTagInputStream.h"

ZelvoTagInputStream::ZelvoTagInputStream (std::unique_ptr<InputStream> s, const String& name)
    : source (std::move (s)), label (name.toStdString())
{
}

ZelvoTagInputStream::~ZelvoTagInputStream() = default;

TagLib::FileName ZelvoTagInputStream::name() const
{
    return label.c_str();
}

TagLib::ByteVector ZelvoTagInputStream::readBlock (unsigned long length)
{
    if (source == nullptr || length == 0)
        return {};

    // TagLib asks for a chunk's announced size, which a damaged file can make
    // huge: never hold more than the stream still has.
    const auto remaining = source->getNumBytesRemaining();
    const auto wanted = remaining >= 0 ? jmin ((int64) length, remaining) : (int64) length;

    // Catches the end of the stream, and sizes that the int argument of read() cannot carry.
    if (wanted <= 0 || wanted > (int64) std::numeric_limits<int>::max())
        return {};

    TagLib::ByteVector block ((unsigned int) wanted, 0);
    const auto got = source->read (block.data(), (int) wanted);
    // If 100 bytes were wanted and 60 came, the block shrinks to 60, so its zero filling is never
    // taken for file data; a negative count gives an empty block.
    block.resize ((unsigned int) jmax (0, got));
    return block;
}

void ZelvoTagInputStream::seek (long offset, Position from)
{
    if (source == nullptr)
        return;

    const auto base = from == Beginning ? (int64) 0
                    : from == Current   ? source->getPosition()
                                        : source->getTotalLength();
    source->setPosition (jmax ((int64) 0, base + (int64) offset));
}

long ZelvoTagInputStream::tell() const
{
    return source != nullptr ? (long) source->getPosition() : 0;
}

long ZelvoTagInputStream::length()
{
    return source != nullptr ? (long) source->getTotalLength() : 0;
}
