#include "engine/tags/ZelvoTagCopier.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <optional>
#include <vector>

#include "engine/files/ZelvoOutputFile.h"
#include "engine/tags/ZelvoFlacPaddingStream.h"
#include "engine/tags/ZelvoTagFileStream.h"
#include "engine/tags/ZelvoTagInputStream.h"
#include "engine/run/ZelvoLog.h"

namespace
{
using Format = ZelvoTagCopier::Format;
using Outcome = ZelvoTagCopier::Result::Outcome;

// Names the program that made a file, not the music: never carried over.
const char* const encoderField = "ENCODER";

// RIFF INFO items and the field names they stand for. Reading takes the first
// item present for a name, so ITRK before IPRT; IPRT is only read. ISFT names
// a program, like ENCODER, and is not among them.
struct InfoItem
{
    const char* id;
    const char* field;
    bool written;
};

const InfoItem infoItems[] = {
    { "INAM", "TITLE", true },        { "IART", "ARTIST", true },   { "IPRD", "ALBUM", true },
    { "ICRD", "DATE", true },         { "ICMT", "COMMENT", true },  { "IGNR", "GENRE", true },
    { "ITRK", "TRACKNUMBER", true },  { "IPRT", "TRACKNUMBER", false },
    { "ICOP", "COPYRIGHT", true },    { "IENG", "ENGINEER", true }
};

// INFO has one value per item: several values of a field share it.
const char* const infoValueSeparator = "; ";

// INFO text is UTF-8 from most writers and Latin-1 from older ones: take it as
// UTF-8 when it is valid UTF-8. It is always written as UTF-8.
class InfoText : public TagLib::RIFF::Info::StringHandler
{
public:
    TagLib::String parse (const TagLib::ByteVector& data) const override
    {
        const auto end = data.find ('\0');
        const auto text = end < 0 ? data : data.mid (0, (unsigned int) end);

        if (CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
            return TagLib::String (text, TagLib::String::UTF8);

        return TagLib::String (text, TagLib::String::Latin1);
    }

    TagLib::ByteVector render (const TagLib::String& s) const override
    {
        return s.data (TagLib::String::UTF8);
    }
};

struct Picture
{
    int type = 0;
    TagLib::String mimeType, description;
    int width = 0, height = 0, colourDepth = 0, colours = 0;
    TagLib::ByteVector data;

    // What a FLAC PICTURE block and a METADATA_BLOCK_PICTURE comment hold.
    TagLib::FLAC::Picture* toFlac() const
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

    static Picture fromFlac (const TagLib::FLAC::Picture& p)
    {
        return { (int) p.type(), p.mimeType(), p.description(), p.width(), p.height(),
                 p.colorDepth(), p.numColors(), p.data() };
    }
};

struct TagSet
{
    TagLib::PropertyMap fields;
    std::vector<Picture> pictures;

    bool isEmpty() const  { return fields.isEmpty() && pictures.empty(); }

    int valueCount() const
    {
        int n = 0;

        for (const auto& field : fields)
            n += (int) field.second.size();

        return n;
    }
};

String toJuce (const TagLib::String& s)  { return String::fromUTF8 (s.toCString (true)); }

TagSet readWav (TagLib::RIFF::WAV::File& file)
{
    TagSet tags;

    if (file.hasInfoTag())
    {
        const auto* info = file.InfoTag();

        for (const auto& item : infoItems)
        {
            const auto text = info->fieldText (item.id);

            if (! text.isEmpty() && ! tags.fields.contains (item.field))
                tags.fields.replace (item.field, TagLib::StringList (text));
        }
    }

    if (! file.hasID3v2Tag())
        return tags;

    // Where both hold a field, the ID3 chunk's richer form wins.
    for (const auto& field : file.ID3v2Tag()->properties())
        tags.fields.replace (field.first, field.second);

    for (const auto* frame : file.ID3v2Tag()->frameList ("APIC"))
        if (const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
            tags.pictures.push_back ({ (int) apic->type(), apic->mimeType(), apic->description(),
                                       0, 0, 0, 0, apic->picture() });

    return tags;
}

TagSet readXiph (const TagLib::Ogg::XiphComment* comment, const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    TagSet tags;

    if (comment != nullptr)
        tags.fields = comment->properties();

    for (const auto* p : pictures)
        tags.pictures.push_back (Picture::fromFlac (*p));

    return tags;
}

// Nothing when TagLib finds no file of the format in the stream.
std::optional<TagSet> readTags (TagLib::IOStream& stream, Format format)
{
    switch (format)
    {
        case Format::wav:
        {
            TagLib::RIFF::WAV::File file (&stream, false);
            return file.isValid() ? std::optional<TagSet> (readWav (file)) : std::nullopt;
        }
        case Format::flac:
        {
            TagLib::FLAC::File file (&stream, TagLib::ID3v2::FrameFactory::instance(), false);

            if (! file.isValid())
                return std::nullopt;

            return readXiph (file.hasXiphComment() ? file.xiphComment() : nullptr, file.pictureList());
        }
        case Format::ogg:
        {
            TagLib::Ogg::Vorbis::File file (&stream, false);

            if (! file.isValid())
                return std::nullopt;

            return readXiph (file.tag(), file.tag()->pictureList());
        }
    }

    return std::nullopt;
}

// The bytes of the FLAC PICTURE block for it, the largest form any format here
// gives it: type, MIME type, description, four numbers and the data, each
// length-prefixed. Counted rather than rendered, which would copy the data.
size_t pictureBlockBytes (const Picture& p)
{
    const size_t fixedBytes = 8 * 4;
    return fixedBytes + p.mimeType.data (TagLib::String::Latin1).size()
         + p.description.data (TagLib::String::UTF8).size() + p.data.size();
}

// Drops what no target may hold, each with a log line.
void dropOversizedPictures (TagSet& tags, const String& sourceName, int& dropped)
{
    std::vector<Picture> kept;

    for (auto& p : tags.pictures)
    {
        if (pictureBlockBytes (p) <= ZelvoTagCopier::maxPictureBytes)
        {
            kept.push_back (std::move (p));
            continue;
        }

        ZelvoLog::write ("tags: a picture of " + String ((int64) p.data.size()) + " bytes in " + sourceName
                            + " is larger than a picture may be; left out");
        ++dropped;
    }

    tags.pictures = std::move (kept);
}

// The APIC frame of a picture as TagLib renders it, but without the picture's
// bytes, which are the frame's last field: they are written after it straight
// from the source's buffer instead of being copied into a rendered frame.
class PictureFrameLead : public TagLib::ID3v2::AttachedPictureFrame
{
public:
    explicit PictureFrameLead (const Picture& p)
    {
        setTextEncoding (TagLib::String::UTF8);
        setType ((TagLib::ID3v2::AttachedPictureFrame::Type) p.type);
        setMimeType (p.mimeType);
        setDescription (p.description);
    }

    TagLib::ByteVector render (unsigned int pictureBytes) const
    {
        const auto fields = renderFields();
        header()->setFrameSize (fields.size() + pictureBytes);
        return header()->render() + fields;
    }
};

// Pieces of a file written in order: small rendered parts, and the pictures'
// bytes as the source's buffers hold them.
using Pieces = std::vector<TagLib::ByteVector>;

size_t sizeOf (const Pieces& pieces)
{
    size_t n = 0;

    for (const auto& piece : pieces)
        n += piece.size();

    return n;
}

const unsigned int id3Version = 4;
const size_t maxId3TagBytes = 0x0fffffff;   // a sync-safe size has 28 bits

// The ID3v2.4 tag of the fields and pictures, each frame and the tag header
// rendered by TagLib; no padding. Nothing when there is nothing to put in it.
std::optional<Pieces> id3Tag (const TagSet& tags)
{
    TagLib::ID3v2::Tag id3;

    for (const auto& field : id3.setProperties (tags.fields))
        ZelvoLog::write ("tags: ID3 takes no field " + toJuce (field.first) + "; left out of the WAV");

    Pieces pieces { {} };

    for (const auto* frame : id3.frameList())
        if (const auto rendered = frame->render(); rendered.size() > TagLib::ID3v2::Frame::headerSize (id3Version))
            pieces.push_back (rendered);

    for (const auto& p : tags.pictures)
    {
        pieces.push_back (PictureFrameLead (p).render (p.data.size()));
        pieces.push_back (p.data);
    }

    const auto frameBytes = sizeOf (pieces);

    if (frameBytes == 0 || frameBytes > maxId3TagBytes)
        return std::nullopt;

    TagLib::ID3v2::Header header;
    header.setMajorVersion (id3Version);
    header.setTagSize ((unsigned int) frameBytes);
    pieces.front() = header.render();
    return pieces;
}

TagLib::ByteVector infoList (const TagSet& tags)
{
    TagLib::RIFF::Info::Tag info;

    for (const auto& item : infoItems)
        if (item.written && tags.fields.contains (item.field))
            info.setFieldText (item.id, tags.fields[item.field].toString (infoValueSeparator));

    return info.render();
}

// A RIFF chunk around pieces, padded to an even size.
Pieces riffChunk (const char* id, Pieces body)
{
    const auto size = sizeOf (body);
    body.insert (body.begin(), TagLib::ByteVector (id, 4) + TagLib::ByteVector::fromUInt ((unsigned int) size, false));

    if (size % 2 != 0)
        body.push_back (TagLib::ByteVector (1, '\0'));

    return body;
}

const unsigned long riffHeaderBytes = 12;
const uint64 maxRiffBytes = 0xffffffff;

// A WAV of ours ends with its data chunk: the ID3 chunk and LIST/INFO follow it,
// as TagLib orders them, and the RIFF size grows by their size. Only the end of
// the file is written: its audio is never read or moved.
bool writeWav (ZelvoTagFileStream& stream, const TagSet& tags)
{
    stream.seek (0);
    const auto head = stream.readBlock (riffHeaderBytes);
    const auto length = (uint64) stream.length();

    if (head.size() != riffHeaderBytes || ! head.startsWith ("RIFF") || ! head.containsAt ("WAVE", 8)
        || (uint64) head.toUInt (4, false) + 8 != length)
    {
        ZelvoLog::write ("tags: the WAV output's RIFF header does not match its length");
        return false;
    }

    Pieces chunks;

    if (length % 2 != 0)   // the data chunk's pad byte
        chunks.push_back (TagLib::ByteVector (1, '\0'));

    if (auto id3 = id3Tag (tags))
        for (auto& piece : riffChunk ("ID3 ", std::move (*id3)))
            chunks.push_back (piece);

    if (const auto info = infoList (tags); ! info.isEmpty())
        for (auto& piece : riffChunk ("LIST", { info }))
            chunks.push_back (piece);

    const auto newLength = length + sizeOf (chunks);

    if (newLength - 8 > maxRiffBytes)
    {
        ZelvoLog::write ("tags: the tags would make the WAV output larger than a RIFF file may be");
        return false;
    }

    stream.seek ((long) length);

    for (const auto& piece : chunks)
        stream.writeBlock (piece);

    stream.seek (4);
    stream.writeBlock (TagLib::ByteVector::fromUInt ((unsigned int) (newLength - 8), false));
    return true;
}

void addFields (TagLib::Ogg::XiphComment& comment, const TagSet& tags, const String& encoderName)
{
    for (const auto& field : tags.fields)
        for (const auto& value : field.second)
            comment.addField (field.first, value, false);

    comment.addField (encoderField, encoderName.toRawUTF8(), true);
}

// TagLib's own FLAC save: it reads the whole metadata, padding included,
// renders every block with its picture into one buffer and moves the audio
// when that does not fit. For targets without room for their tags.
bool saveFlacWithTagLib (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    TagLib::FLAC::File file (&stream, TagLib::ID3v2::FrameFactory::instance(), false);

    if (! file.isValid() || file.readOnly())
        return false;

    addFields (*file.xiphComment (true), tags, encoderName);

    for (const auto& p : tags.pictures)
        file.addPicture (p.toFlac());   // the file owns it

    return file.save();
}

// FLAC metadata blocks: a 4-byte header (last-block flag, type, 24-bit length), then the body.
namespace flac
{
const unsigned int headerBytes = 4;
const unsigned int maxBodyBytes = 0xffffff;
const unsigned char lastFlag = 0x80;
enum Type { streamInfo = 0, padding = 1, vorbisComment = 4, picture = 6 };

struct Block
{
    int type;
    long offset;          // of the header
    unsigned int length;  // of the body
};

// The metadata blocks of a FLAC file, in order; nothing when it is no FLAC file
// or a block runs past the end.
std::optional<std::vector<Block>> blocksOf (ZelvoTagFileStream& stream)
{
    stream.seek (0);

    if (stream.readBlock (4) != "fLaC")
        return std::nullopt;

    const auto end = stream.length();
    std::vector<Block> blocks;

    for (long at = 4;;)
    {
        stream.seek (at);
        const auto header = stream.readBlock (headerBytes);

        if (header.size() != headerBytes)
            return std::nullopt;

        const auto flags = (unsigned char) header[0];
        blocks.push_back ({ flags & ~lastFlag, at, header.toUInt (1, 3, true) });
        at += (long) headerBytes + (long) blocks.back().length;

        if (at > end)
            return std::nullopt;

        if ((flags & lastFlag) != 0)
            return blocks;
    }
}

TagLib::ByteVector header (int type, size_t length, bool last)
{
    auto h = TagLib::ByteVector::fromUInt ((unsigned int) length);
    h[0] = (char) (type | (last ? lastFlag : 0));
    return h;
}

// A PICTURE block body as TagLib renders it, without the picture's bytes: the
// body ends with their length and then them, so they are written after it
// straight from the source's buffer.
TagLib::ByteVector pictureLead (const Picture& p)
{
    auto empty = p;
    empty.data = TagLib::ByteVector();
    std::unique_ptr<TagLib::FLAC::Picture> picture (empty.toFlac());
    const auto rendered = picture->render();
    const unsigned int lengthBytes = 4;
    return rendered.mid (0, rendered.size() - lengthBytes) + TagLib::ByteVector::fromUInt (p.data.size());
}
} // namespace flac

enum class InRoom { written, noRoom };

// A FLAC output of ours keeps room for its tags in padding after STREAMINFO:
// the comment and the pictures take its place, the rest stays padding, and the
// audio after it is never read or moved. Blocks other than padding, the comment
// and STREAMINFO stay as they are, ahead of the new ones.
InRoom writeFlacInRoom (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    const auto blocks = flac::blocksOf (stream);

    if (! blocks || blocks->front().type != flac::streamInfo)
        return InRoom::noRoom;

    const auto roomStart = blocks->front().offset + (long) flac::headerBytes + (long) blocks->front().length;
    const auto audioStart = blocks->back().offset + (long) flac::headerBytes + (long) blocks->back().length;
    Pieces pieces { {} };
    auto comment = std::make_unique<TagLib::Ogg::XiphComment>();

    for (const auto& block : *blocks)
    {
        if (block.type == flac::streamInfo || block.type == flac::padding)
            continue;

        stream.seek (block.offset + (long) flac::headerBytes);
        const auto body = stream.readBlock (block.length);

        if (block.type == flac::vorbisComment)
            comment = std::make_unique<TagLib::Ogg::XiphComment> (body);   // keeps the encoder's vendor string
        else
            pieces.front().append (flac::header (block.type, body.size(), false) + body);
    }

    addFields (*comment, tags, encoderName);
    std::vector<std::pair<flac::Type, Pieces>> bodies { { flac::vorbisComment, { comment->render (false) } } };
    for (const auto& p : tags.pictures)
        bodies.push_back ({ flac::picture, { flac::pictureLead (p), p.data } });

    auto used = (size_t) pieces.front().size();

    for (const auto& [type, body] : bodies)
    {
        if (sizeOf (body) > flac::maxBodyBytes)
            return InRoom::noRoom;

        used += flac::headerBytes + sizeOf (body);
    }

    const auto room = (size_t) (audioStart - roomStart);
    const auto paddingBytes = room >= used ? room - used : 0;

    // Padding is a block of its own: a rest of 1 to 3 bytes can't be one.
    if (room < used || (paddingBytes > 0 && (paddingBytes < flac::headerBytes
                                             || paddingBytes - flac::headerBytes > flac::maxBodyBytes)))
        return InRoom::noRoom;

    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const auto last = i + 1 == bodies.size() && paddingBytes == 0;
        pieces.push_back (flac::header (bodies[i].first, sizeOf (bodies[i].second), last));

        for (const auto& piece : bodies[i].second)
            pieces.push_back (piece);
    }

    // The room held padding, whose bytes must be zeros, or other blocks: it is all written.
    if (paddingBytes > 0)
        pieces.push_back (flac::header (flac::padding, paddingBytes - flac::headerBytes, true)
                          + TagLib::ByteVector ((unsigned int) (paddingBytes - flac::headerBytes), '\0'));

    stream.seek (roomStart);

    for (const auto& piece : pieces)
        stream.writeBlock (piece);

    return InRoom::written;
}

bool writeFlac (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    if (writeFlacInRoom (stream, tags, encoderName) == InRoom::written)
        return true;

    return ! stream.hasFailed() && saveFlacWithTagLib (stream, tags, encoderName);
}

bool writeOgg (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    TagLib::Ogg::Vorbis::File file (&stream, false);

    if (! file.isValid() || file.readOnly())
        return false;

    auto* comment = file.tag();
    addFields (*comment, tags, encoderName);

    for (const auto& p : tags.pictures)
        comment->addPicture (p.toFlac());   // the comment owns it

    return file.save();
}

bool saveTags (ZelvoTagFileStream& stream, Format format, const TagSet& tags, const String& encoderName)
{
    switch (format)
    {
        case Format::wav:  return writeWav (stream, tags);
        case Format::flac: return writeFlac (stream, tags, encoderName);
        case Format::ogg:  return writeOgg (stream, tags, encoderName);
    }

    return false;
}

// TagLib reports a save as done even when a write of it failed; the stream knows,
// and knows whether the failure changed the file.
Outcome writeTags (ZelvoOutputFile& target, Format format, const TagSet& tags, const String& encoderName)
{
    ZelvoTagFileStream stream (target);

    if (stream.isOpen() && saveTags (stream, format, tags, encoderName) && ! stream.hasFailed())
        return Outcome::copied;

    return stream.hasChangedFile() ? Outcome::targetDamaged : Outcome::targetUnwritable;
}
} // namespace

struct ZelvoTagCopier::Tags : TagSet
{
};

ZelvoTagCopier::ZelvoTagCopier (const String& name) : encoderName (name)
{
    // TagLib has one INFO text handler for the process; ours is the only user.
    // It is set once, before any copier reads or writes INFO, on whatever thread.
    static const InfoText infoText;
    static const bool handlerSet = [] { TagLib::RIFF::Info::Tag::setStringHandler (&infoText); return true; }();
    ignoreUnused (handlerSet);
}

ZelvoTagCopier::~ZelvoTagCopier() = default;

ZelvoTagCopier::Result ZelvoTagCopier::read (std::unique_ptr<InputStream> source, Format sourceFormat, const String& name)
{
    sourceName = name;
    tags.reset();
    readResult = {};

    if (source == nullptr)
    {
        ZelvoLog::write ("tags: can't open " + sourceName + " again to read its tags");
        readResult.outcome = Outcome::sourceUnreadable;
        return readResult;
    }

    std::optional<TagSet> found;
    {
        ZelvoTagInputStream stream (std::move (source), sourceName);
        found = readTags (stream, sourceFormat);
    }

    if (! found)
    {
        ZelvoLog::write ("tags: no tags read from " + sourceName + ": TagLib finds its structure damaged");
        readResult.outcome = Outcome::sourceUnreadable;
        return readResult;
    }

    found->fields.erase (encoderField);
    readResult.fields = found->valueCount();
    dropOversizedPictures (*found, sourceName, readResult.picturesDropped);

    if (found->isEmpty())
    {
        ZelvoLog::write ("tags: " + sourceName + " holds no tags to carry over");
        return readResult;
    }

    tags = std::make_unique<Tags>();
    static_cast<TagSet&> (*tags) = std::move (*found);
    readResult.outcome = Outcome::toCopy;
    return readResult;
}

int64 ZelvoTagCopier::flacRoomNeeded() const
{
    if (tags == nullptr)
        return 0;

    const int64 blockHeaderBytes = 4;
    // The encoder's vendor string and what TagLib keeps as padding fit in it.
    // TagLib cuts padding above 4 KiB on small files, which moves their audio.
    const int64 slackBytes = 2048;
    TagLib::Ogg::XiphComment comment;
    addFields (comment, *tags, encoderName);
    auto bytes = slackBytes + blockHeaderBytes + (int64) comment.render (false).size();

    for (const auto& p : tags->pictures)
        bytes += blockHeaderBytes + (int64) pictureBlockBytes (p);

    return bytes;
}

std::unique_ptr<OutputStream> ZelvoTagCopier::keepFlacRoom (OutputStream& flacOutput) const
{
    const auto room = flacRoomNeeded();
    return room > 0 ? std::make_unique<ZelvoFlacPaddingStream> (flacOutput, room) : nullptr;
}

ZelvoTagCopier::Result ZelvoTagCopier::write (ZelvoOutputFile& target, Format targetFormat)
{
    auto result = readResult;

    if (tags == nullptr)
        return result;

    result.outcome = writeTags (target, targetFormat, *tags, encoderName);

    if (result.outcome != Outcome::copied)
    {
        ZelvoLog::write ("tags: can't write the tags of " + sourceName + " to " + target.getTarget().getFullPathName()
                         + (result.outcome == Outcome::targetDamaged ? " (the output was changed)" : ""));
        return result;
    }

    result.pictures = (int) tags->pictures.size();
    ZelvoLog::write ("tags: " + String (result.fields) + " values and " + String (result.pictures)
                        + " pictures of " + sourceName + " carried over");
    return result;
}
