#include "engine/tags/ZelvoId3Reader.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace
{
using Result = ZelvoId3Reader::Result;

// Of the tag and of a frame, in ID3v2.3 and 2.4 alike.
const uint32_t headerBytes = 10;
const uint32_t footerBytes = 10;

// A picture's MIME type, type and description are read from this much of its
// frame; a description that runs past it leaves the picture to TagLib.
const uint32_t pictureHeadBytes = 64 * 1024;

Result readWithTagLib (TagLib::File& file, long offset)
{
    TagLib::ID3v2::Tag tag (&file, offset);
    Result result { tag.properties(), {} };

    for (const auto* frame : tag.frameList ("APIC"))
        if (const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
            result.pictures.push_back (ZelvoPicture::fromId3 (*apic));

    return result;
}

bool isFrameId (const TagLib::ByteVector& id)
{
    return id.size() == 4 && std::all_of (id.begin(), id.end(), [] (char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Where a picture's bytes start in an APIC frame's body, as TagLib finds them:
// after the text encoding, the MIME type up to its NUL, the picture type and
// the description up to its delimiter. Nothing when either delimiter is not in
// `head`, or the frame is too short for TagLib to read its picture.
std::optional<uint32_t> pictureStart (const TagLib::ByteVector& head)
{
    const unsigned int shortestFrame = 5;

    if (head.size() < shortestFrame)
        return std::nullopt;

    const auto mimeEnd = head.find (TagLib::ByteVector (1, '\0'), 1);

    if (mimeEnd < 1 || (unsigned int) mimeEnd + 2 >= head.size())
        return std::nullopt;

    const auto descriptionStart = mimeEnd + 2;   // after the NUL and the picture type
    const auto delimiter = TagLib::ID3v2::Frame::textDelimiter ((TagLib::String::Type) head[0]);
    const auto end = head.find (delimiter, (unsigned int) descriptionStart, delimiter.size());

    if (end < descriptionStart)
        return std::nullopt;

    return (uint32_t) end + delimiter.size();
}

// The frames of one tag, walked as TagLib walks them, with the same tests for
// where the frames end, but read from the file a frame at a time.
class FrameWalk
{
public:
    FrameWalk (TagLib::File& f, long tagOffset, const TagLib::ID3v2::Header& h)
        : file (f), header (h), dataStart (tagOffset + (long) headerBytes)
    {
        const auto available = std::max (0L, file.length() - dataStart);
        dataBytes = (uint32_t) std::min ((long) header.tagSize(), available);
        tag.header()->setMajorVersion (header.majorVersion());
    }

    Result read()
    {
        uint32_t position = 0, end = dataBytes;

        if (header.extendedHeader())
        {
            TagLib::ID3v2::ExtendedHeader extended;
            extended.setData (bytesAt (0, 4));

            if (extended.size() <= dataBytes)
            {
                position += extended.size();
                end -= extended.size();
            }
        }

        if (header.footerPresent() && footerBytes <= end)
            end -= footerBytes;

        // Unsigned, as TagLib has it: a tag shorter than a frame header still has its first frame tried.
        while (position < end - headerBytes && position < dataBytes)
        {
            const auto frameHeader = bytesAt (position, headerBytes);

            if (frameHeader[0] == '\0')   // padding
                break;

            const auto frameBytes = readFrame (position, frameHeader);

            if (frameBytes == 0)
                break;

            position += headerBytes + frameBytes;
        }

        TagLib::ID3v2::FrameFactory::instance()->rebuildAggregateFrames (&tag);
        result.fields = tag.properties();
        return std::move (result);
    }

private:
    // Bytes of the tag's data from `at`, fewer where it ends.
    TagLib::ByteVector bytesAt (uint64_t at, uint32_t count)
    {
        if (at >= dataBytes)
            return {};

        file.seek (dataStart + (long) at);
        return file.readBlock (std::min<uint64_t> (count, dataBytes - at));
    }

    // A frame's size as TagLib reads it. Some writers put plain numbers in
    // ID3v2.4 sizes: where the sync-safe size leads to no frame and the plain
    // one does, the plain one holds. Offsets wrap at 32 bits as TagLib's do.
    uint32_t frameSize (uint32_t position, const TagLib::ByteVector& frameHeader)
    {
        const auto plain = frameHeader.toUInt (4U);

        if (header.majorVersion() == 3)
            return plain;

        const auto syncSafe = TagLib::ID3v2::SynchData::toUInt (frameHeader.mid (4, 4));
        const auto leadsToFrame = [&] (uint32_t size) { return isFrameId (bytesAt ((uint64_t) position + (uint32_t) (size + headerBytes), 4)); };
        const uint32_t largestUnchecked = 127;

        if (syncSafe > largestUnchecked && ! leadsToFrame (syncSafe) && leadsToFrame (plain))
            return plain;

        return syncSafe;
    }

    // Reads the frame at `position`; answers the size of its body, 0 where
    // TagLib takes no frame and ends the tag.
    uint32_t readFrame (uint32_t position, const TagLib::ByteVector& frameHeader)
    {
        const auto rest = dataBytes - position;

        if (frameHeader.size() < headerBytes)
            return 0;

        const auto size = frameSize (position, frameHeader);
        const bool hasLength = header.majorVersion() == 4 && (frameHeader[9] & 0x01) != 0;

        if (size <= (hasLength ? 4u : 0u) || size > rest)
            return 0;

        // The second flags byte marks every way a frame's bytes may be coded.
        if (frameHeader.startsWith ("APIC") && frameHeader[9] == 0)
            if (auto picture = plainPicture (position, std::min (size, rest - headerBytes)))
            {
                result.pictures.push_back (std::move (*picture));
                return size;
            }

        // The next frame's ID too: TagLib looks at it to tell a plain size from a sync-safe one.
        const auto nextIdBytes = 4;
        std::unique_ptr<TagLib::ID3v2::Frame> frame (TagLib::ID3v2::FrameFactory::instance()->createFrame (
            bytesAt (position, (uint32_t) std::min<uint64_t> (rest, (uint64_t) headerBytes + size + nextIdBytes)), &header));

        if (frame == nullptr || frame->size() == 0)
            return 0;

        if (frame->frameID() == "APIC")
            if (const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame.get()))
                result.pictures.push_back (ZelvoPicture::fromId3 (*apic));

        const auto frameBytes = frame->size();
        tag.addFrame (frame.release());   // the tag owns it
        return frameBytes;
    }

    // An APIC frame of plain bytes, its head read by TagLib and its picture left
    // in the file; nothing when TagLib would read the head differently.
    std::optional<ZelvoPicture> plainPicture (uint32_t position, uint32_t bodyBytes)
    {
        const auto bodyAt = (uint64_t) position + headerBytes;
        const auto head = bytesAt (bodyAt, std::min (bodyBytes, pictureHeadBytes));
        const auto start = pictureStart (head);

        if (! start)
            return std::nullopt;

        const auto noFlags = TagLib::ByteVector (2, '\0');
        const TagLib::ID3v2::AttachedPictureFrame headFrame (TagLib::ByteVector ("APIC") + TagLib::ID3v2::SynchData::fromUInt (head.size())
                                                             + noFlags + head);

        if (head.size() - headFrame.picture().size() != *start)
            return std::nullopt;

        auto picture = ZelvoPicture::fromId3 (headFrame);
        picture.data = TagLib::ByteVector();
        picture.sourceOffset = dataStart + (long) bodyAt + (long) *start;
        picture.sourceBytes = bodyBytes - *start;
        return picture;
    }

    TagLib::File& file;
    const TagLib::ID3v2::Header& header;
    const long dataStart;
    uint32_t dataBytes = 0;
    TagLib::ID3v2::Tag tag;   // the frames TagLib reads, for their fields
    Result result;
};
} // namespace

ZelvoId3Reader::Result ZelvoId3Reader::read (TagLib::File& file, long offset)
{
    file.seek (offset);
    const TagLib::ID3v2::Header header (file.readBlock (headerBytes));

    if (header.tagSize() == 0)
        return {};

    // A tag unsynchronised as a whole, and ID3v2.2's other frame layout, stay TagLib's.
    if (header.unsynchronisation() || (header.majorVersion() != 3 && header.majorVersion() != 4))
        return readWithTagLib (file, offset);

    return FrameWalk (file, offset, header).read();
}
