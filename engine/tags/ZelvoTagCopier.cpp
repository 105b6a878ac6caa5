#include "engine/tags/ZelvoTagCopier.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "engine/files/ZelvoOutputFile.h"
#include "engine/tags/ZelvoCommentReader.h"
#include "engine/tags/ZelvoFlacChain.h"
#include "engine/tags/ZelvoFlacPaddingStream.h"
#include "engine/tags/ZelvoId3Reader.h"
#include "engine/tags/ZelvoOggCommentWriter.h"
#include "engine/tags/ZelvoPicture.h"
#include "engine/tags/ZelvoTagFields.h"
#include "engine/tags/ZelvoTagFileStream.h"
#include "engine/tags/ZelvoTagInputStream.h"
#include "engine/tags/ZelvoWavChunks.h"
#include "engine/run/ZelvoLog.h"

namespace
{
using Format = ZelvoTagCopier::Format;
using Outcome = ZelvoTagCopier::Result::Outcome;
using LeftOut = ZelvoTagCopier::Result::LeftOut;
using Why = LeftOut::Why;
using Notes = std::vector<LeftOut>;
using Chain = ZelvoFlacChain;

// What is left out goes to the log and to the result, which tells people.
void leaveOut (Notes& notes, Why why, const String& text, const String& sourceName)
{
    ZelvoLog::write ("tags: " + text + " (" + sourceName + "); left out");
    notes.push_back ({ why, text });
}

String sizeText (size_t bytes)  { return File::descriptionOfSizeInBytes ((int64) bytes); }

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

using Picture = ZelvoPicture;

// A picture's bytes are held once, from the source's reading to the target's
// writing: every step shares them.
using PicturePtr = std::shared_ptr<const Picture>;

struct TagSet
{
    ZelvoTagFields fields;
    std::vector<PicturePtr> pictures;

    bool isEmpty() const  { return fields.isEmpty() && pictures.empty(); }
    int valueCount() const  { return (int) fields.size(); }
};

String toJuce (const TagLib::String& s)  { return String::fromUTF8 (s.toCString (true)); }
String toJuce (std::string_view s)  { return String::fromUTF8 (s.data(), (int) s.size()); }
TagLib::String toTagLib (std::string_view s)  { return TagLib::String (std::string (s), TagLib::String::UTF8); }

TagLib::PropertyMap readInfoFields (const TagLib::RIFF::Info::Tag& info)
{
    TagLib::PropertyMap fields;

    for (const auto& item : infoItems)
    {
        const auto text = info.fieldText (item.id);

        if (! text.isEmpty() && ! fields.contains (item.field))
            fields.replace (item.field, TagLib::StringList (text));
    }

    return fields;
}

// The chunks as TagLib's WAV reader finds them, its INFO reading, and the ID3
// tag read a frame at a time, its pictures left in the source.
std::optional<TagSet> readWav (TagLib::IOStream& stream)
{
    ZelvoWavChunks chunks (stream);

    if (! chunks.isValid())
        return std::nullopt;

    auto fields = readInfoFields (TagLib::RIFF::Info::Tag (chunks.infoList()));
    TagSet tags;

    if (const auto offset = chunks.id3Offset(); offset >= 0)
    {
        auto id3 = ZelvoId3Reader::read (chunks, offset);

        // Where both hold a field, the ID3 chunk's richer form wins.
        for (const auto& field : id3.fields)
            fields.replace (field.first, field.second);

        for (auto& p : id3.pictures)
            tags.pictures.push_back (std::make_shared<const Picture> (std::move (p)));
    }

    tags.fields.add (fields);
    return tags;
}

// One field as a Vorbis comment holds it: a 4-byte length, then NAME=value.
size_t commentEntryBytes (std::string_view name, std::string_view value)
{
    return 4 + name.size() + 1 + value.size();
}

size_t commentEntryBytes (const ZelvoTagFields::Field& field)
{
    return commentEntryBytes (field.name, field.value);
}

// The bytes of the FLAC PICTURE block for it, the largest form any format here
// gives it: type, MIME type, description, four numbers and the data, each
// length-prefixed. Counted rather than rendered, which would copy the data.
size_t pictureBlockBytes (const Picture& p)
{
    const size_t fixedBytes = 8 * 4;
    return fixedBytes + p.mimeType.data (TagLib::String::Latin1).size()
         + p.description.data (TagLib::String::UTF8).size() + p.dataSize();
}

size_t fieldBytes (const ZelvoTagFields& fields)
{
    size_t n = 0;

    for (size_t i = 0; i < fields.size(); ++i)
        n += commentEntryBytes (fields[i]);

    return n;
}

// Keeps what fits in `budget` bytes, in the fields' order, and takes what it
// keeps off the budget; says how many values it left out.
int keepFieldsWithin (ZelvoTagFields& fields, size_t& budget)
{
    int dropped = 0;
    std::vector<bool> kept (fields.size());

    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto bytes = commentEntryBytes (fields[i]);
        kept[i] = bytes <= budget;

        if (! kept[i])
        {
            ++dropped;
            continue;
        }

        budget -= bytes;
    }

    fields.keepOnly (kept);
    return dropped;
}

// TagLib reads an INFO list up to its first item that runs past the list and
// leaves out the rest: such a list is one it can't read whole.
bool hasCutInfoList (TagLib::IOStream& stream)
{
    const long riffHeaderBytes = 12, chunkHeaderBytes = 8;
    const auto end = stream.length();

    for (long at = riffHeaderBytes; at + chunkHeaderBytes <= end;)
    {
        stream.seek (at);
        const auto header = stream.readBlock ((unsigned long) chunkHeaderBytes);
        const auto size = (long) header.toUInt (4, false);
        const auto body = at + chunkHeaderBytes;
        at = body + size + (size & 1);

        if (! header.startsWith ("LIST") || body + size > end || size < 4 || stream.readBlock (4) != "INFO")
            continue;

        // A rest too short for an item's header is no item, for TagLib as for us.
        for (long p = 4; size - p >= chunkHeaderBytes;)
        {
            stream.seek (body + p + 4);
            const auto itemSize = (long) stream.readBlock (4).toUInt (false);

            if (itemSize > size - p - chunkHeaderBytes)
                return true;

            p += chunkHeaderBytes + itemSize + (itemSize & 1);
        }
    }

    return false;
}

// A FLAC source's comment and pictures, read block by block. A picture's data is
// not read here: it goes from the source to the target when the tags are written,
// and one past what the cap leaves after the fields is never read.
class FlacSourceReader
{
public:
    FlacSourceReader (TagLib::IOStream& s, const String& name, Notes& n, size_t tagCap)
        : stream (s), sourceName (name), notes (n), cap (tagCap)
    {
    }

    std::optional<TagSet> read()
    {
        const auto blocks = Chain::read (stream, Chain::startOf (stream));

        if (! blocks)
            return std::nullopt;

        TagSet tags;

        for (const auto& block : *blocks)
            if (block.type == Chain::vorbisComment)
                readComment (block, tags);

        const auto fields = fieldBytes (tags.fields);
        budget = fields < cap ? cap - fields : 0;

        for (const auto& block : *blocks)
            if (block.type == Chain::picture)
                readPicture (block, tags);

        if (picturesPastCap > 0)
            leaveOut (notes, Why::pastFileCap, String (picturesPastCap) + " picture(s) past the "
                                                   + sizeText (cap) + " one file's tags may take",
                      sourceName);

        return tags;
    }

private:
    void readComment (const Chain::Block& block, TagSet& tags)
    {
        // TagLib reads a damaged comment up to its damage, or not at all.
        if (! Chain::isSoundBlock (stream, block))
            leaveOut (notes, Why::unreadable, "the source's comment block is damaged; what could not be read of it",
                      sourceName);

        // One comment block is the rule; a second one's fields join the first's.
        ZelvoCommentReader::read (stream, block.offset + (long) Chain::headerBytes, block.length, tags.fields);
    }

    void readPicture (const Chain::Block& block, TagSet& tags)
    {
        if (block.length > budget)
        {
            ZelvoLog::write ("tags: a picture of " + sizeText (block.length) + " in " + sourceName + " is past the "
                             + sizeText (cap) + " one file's tags may take; left out");
            ++picturesPastCap;
            return;
        }

        const auto head = Chain::readPictureHead (stream, block);

        if (! head)
        {
            leaveOut (notes, Why::unreadable, "a damaged picture block of the source", sourceName);
            return;
        }

        budget -= block.length;
        Picture p { (int) head->type, TagLib::String (head->mimeType, TagLib::String::Latin1),
                    TagLib::String (head->description, TagLib::String::UTF8), (int) head->width, (int) head->height,
                    (int) head->colourDepth, (int) head->colours, {}, head->dataOffset, head->dataLength };
        tags.pictures.push_back (std::make_shared<const Picture> (std::move (p)));
    }

    TagLib::IOStream& stream;
    const String& sourceName;
    Notes& notes;
    const size_t cap;
    size_t budget = 0;
    int picturesPastCap = 0;
};

TagSet readXiph (const TagLib::Ogg::XiphComment* comment, const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    TagSet tags;

    if (comment != nullptr)
        tags.fields.add (comment->properties());

    for (const auto* p : pictures)
        tags.pictures.push_back (std::make_shared<const Picture> (Picture::fromFlac (*p)));

    return tags;
}

// Nothing when TagLib finds no file of the format in the stream.
std::optional<TagSet> readTags (TagLib::IOStream& stream, Format format, const String& sourceName, Notes& notes,
                                size_t tagCap)
{
    switch (format)
    {
        case Format::wav:
        {
            if (hasCutInfoList (stream))
                leaveOut (notes, Why::unreadable, "the items of the source's LIST chunk past one that runs past the chunk",
                          sourceName);

            return readWav (stream);
        }
        case Format::flac:
            return FlacSourceReader (stream, sourceName, notes, tagCap).read();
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

// Takes what the budget leaves of one file's tags: fields first, then pictures
// in the source's order, each that fits. FLAC sources were read so already.
void capTags (TagSet& tags, size_t cap, const String& sourceName, Notes& notes)
{
    auto budget = cap;
    const auto droppedFields = keepFieldsWithin (tags.fields, budget);
    std::vector<PicturePtr> kept;

    for (auto& p : tags.pictures)
    {
        if (const auto bytes = pictureBlockBytes (*p); bytes <= budget)
        {
            budget -= bytes;
            kept.push_back (std::move (p));
        }
        else
            ZelvoLog::write ("tags: a picture of " + sizeText (bytes) + " in " + sourceName + " is past the "
                             + sizeText (cap) + " one file's tags may take; left out");
    }

    const auto droppedPictures = (int) (tags.pictures.size() - kept.size());
    tags.pictures = std::move (kept);

    StringArray dropped;

    if (droppedFields > 0)
        dropped.add (String (droppedFields) + " field value(s)");

    if (droppedPictures > 0)
        dropped.add (String (droppedPictures) + " picture(s)");

    if (! dropped.isEmpty())
        leaveOut (notes, Why::pastFileCap,
                  dropped.joinIntoString (" and ") + " past the " + sizeText (cap) + " one file's tags may take", sourceName);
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

// Pieces of a file written in order: small rendered parts, parts rendered
// again only when they are written, and the pictures' bytes as the source's
// buffers hold them, or where they lie in the source.
struct Piece
{
    using Render = std::function<TagLib::ByteVector()>;

    Piece (TagLib::ByteVector b) : bytes (std::move (b)) {}
    explicit Piece (const Picture& p) : bytes (p.data), sourceOffset (p.sourceOffset), sourceBytes (p.sourceBytes) {}
    // `size`: of what `r` renders, counted when it was rendered before.
    Piece (Render r, size_t size) : render (std::move (r)), renderedBytes (size) {}

    size_t size() const noexcept  { return render ? renderedBytes : sourceOffset >= 0 ? sourceBytes : bytes.size(); }

    TagLib::ByteVector bytes;
    Render render;
    size_t renderedBytes = 0;
    long sourceOffset = -1;
    size_t sourceBytes = 0;
};

using Pieces = std::vector<Piece>;

// Bytes that lie in the source go over through a buffer of this size.
const size_t copyBlockBytes = 1 << 20;

// False when the source no longer holds the bytes it held when it was read.
bool writePiece (ZelvoTagFileStream& stream, const Piece& piece, TagLib::IOStream* source)
{
    if (piece.render)
    {
        const auto bytes = piece.render();
        jassert (bytes.size() == piece.size());
        stream.writeBlock (bytes);
        return true;
    }

    if (piece.sourceOffset < 0)
    {
        stream.writeBlock (piece.bytes);
        return true;
    }

    for (size_t done = 0; done < piece.sourceBytes;)
    {
        source->seek (piece.sourceOffset + (long) done);
        const auto block = source->readBlock (std::min (copyBlockBytes, piece.sourceBytes - done));

        if (block.isEmpty())
            return false;

        stream.writeBlock (block);
        done += block.size();
    }

    return true;
}

size_t sizeOf (const Pieces& pieces)
{
    size_t n = 0;

    for (const auto& piece : pieces)
        n += piece.size();

    return n;
}

const unsigned int id3Version = 4;

// The frames TagLib makes of fields, rendered; given `notes`, a field ID3 has
// no place for is left out there with its reason.
TagLib::ByteVector id3Frames (const TagLib::PropertyMap& fields, const String& sourceName, Notes* notes)
{
    TagLib::ID3v2::Tag id3;

    for (const auto& field : id3.setProperties (fields))
        if (notes != nullptr)
            leaveOut (*notes, Why::noPlaceInTarget, "the field " + toJuce (field.first) + ", which ID3 has no place for",
                      sourceName);

    TagLib::ByteVector frames;

    for (const auto* frame : id3.frameList())
        if (const auto rendered = frame->render(); rendered.size() > TagLib::ID3v2::Frame::headerSize (id3Version))
            frames.append (rendered);

    return frames;
}

// Values whose frames TagLib makes at once: a tag of hundreds of thousands of
// fields is never held as TagLib's objects whole.
const size_t id3BatchValues = 4096;

// TagLib's own split of fields into those of one frame per name and those of
// the involved-people frames, open to frames alone.
struct Id3FieldSplit : TagLib::ID3v2::Frame
{
    using TagLib::ID3v2::Frame::splitProperties;
};

// The fields [begin, end) that make one frame per name; those that make the
// involved-people frames (TIPL, TMCL) go to `people`.
TagLib::PropertyMap singleFrameFields (const ZelvoTagFields& fields, size_t begin, size_t end,
                                       TagLib::PropertyMap& people)
{
    TagLib::PropertyMap single, involved, musicians;
    Id3FieldSplit::splitProperties (fields.toPropertyMap (begin, end), single, involved, musicians);

    for (const auto* map : { &involved, &musicians })
        for (const auto& [name, values] : *map)
            people[name].append (values);

    return single;
}

// The frames TagLib makes of the fields, a batch of names at a time, each batch
// rendered once to be counted and again when written. TagLib puts the
// involved-people frames first, each made of all of their fields, then one
// frame per name in the fields' order: so do the batches.
Pieces id3FieldFrames (const ZelvoTagFields& fields, const String& sourceName, Notes& notes)
{
    TagLib::PropertyMap people;
    Pieces pieces;

    for (size_t begin = 0, end = 0; begin < fields.size(); begin = end)
    {
        end = fields.batchEnd (begin, id3BatchValues);
        const auto bytes = id3Frames (singleFrameFields (fields, begin, end, people), sourceName, &notes).size();
        pieces.emplace_back ([&fields, begin, end] {
            TagLib::PropertyMap peopleAgain;
            return id3Frames (singleFrameFields (fields, begin, end, peopleAgain), {}, nullptr);
        }, bytes);
    }

    if (! people.isEmpty())
        pieces.insert (pieces.begin(), id3Frames (people, sourceName, &notes));

    return pieces;
}

// The ID3v2.4 tag of the fields and pictures, each frame and the tag header
// rendered by TagLib; no padding. A field ID3 has no place for and a picture
// past what the tag's size holds are left out, each with its reason; the others
// stay. Nothing when there is nothing to put in it.
std::optional<Pieces> id3Tag (const TagSet& tags, size_t maxId3TagBytes, const String& sourceName, Notes& notes)
{
    Pieces pieces { TagLib::ByteVector() };

    for (auto& piece : id3FieldFrames (tags.fields, sourceName, notes))
        pieces.push_back (std::move (piece));

    auto frameBytes = sizeOf (pieces);

    for (const auto& p : tags.pictures)
    {
        auto lead = PictureFrameLead (*p).render ((unsigned int) p->dataSize());

        if (lead.size() + p->dataSize() > maxId3TagBytes - frameBytes)
        {
            leaveOut (notes, Why::tooLargeForTarget, "a picture of " + sizeText (p->dataSize()) + " past the "
                                                         + sizeText (maxId3TagBytes) + " an ID3 tag holds",
                      sourceName);
            continue;
        }

        frameBytes += lead.size() + p->dataSize();
        pieces.push_back (std::move (lead));
        pieces.push_back (Piece (*p));
    }

    if (frameBytes == 0)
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
    {
        if (! item.written)
            continue;

        TagLib::StringList values;

        for (const auto& value : tags.fields.valuesOf (item.field))
            values.append (toTagLib (value));

        if (! values.isEmpty())
            info.setFieldText (item.id, values.toString (infoValueSeparator));
    }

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
// the file is written: its audio is never read or moved. Until the RIFF size
// changes, last, the file is a whole WAV without tags: an append that fails,
// for want of disk space say, is cut off again and leaves the WAV untagged.
bool writeWav (ZelvoTagFileStream& stream, const TagSet& tags, size_t maxId3TagBytes, TagLib::IOStream* source,
               const String& sourceName, Notes& notes)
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

    if (auto id3 = id3Tag (tags, maxId3TagBytes, sourceName, notes))
        for (auto& piece : riffChunk ("ID3 ", std::move (*id3)))
            chunks.push_back (piece);

    if (const auto info = infoList (tags); ! info.isEmpty())
        for (auto& piece : riffChunk ("LIST", { info }))
            chunks.push_back (piece);

    const auto newLength = length + sizeOf (chunks);

    if (newLength - 8 > maxRiffBytes)
    {
        leaveOut (notes, Why::tooLargeForTarget, "all tags: they would make the WAV larger than the "
                                                     + sizeText (maxRiffBytes) + " a RIFF file holds",
                  sourceName);
        return false;
    }

    stream.seek ((long) length);
    bool sourceRead = true;

    for (const auto& piece : chunks)
        sourceRead = sourceRead && writePiece (stream, piece, source);

    if (stream.hasFailed() || ! sourceRead)
    {
        const auto why = sourceRead ? stream.getError() : String ("the source's pictures can't be read again");

        if (stream.takeBackAppend ((long) length))
            leaveOut (notes, Why::notWritten, "all tags: " + why, sourceName);

        return false;
    }

    stream.seek (4);
    stream.writeBlock (TagLib::ByteVector::fromUInt ((unsigned int) (newLength - 8), false));
    return true;
}

void addFields (TagLib::Ogg::XiphComment& comment, const TagSet& tags, const String& encoderName)
{
    for (size_t i = 0; i < tags.fields.size(); ++i)
        comment.addField (toTagLib (tags.fields[i].name), toTagLib (tags.fields[i].value), false);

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
        file.addPicture (p->toFlac());   // the file owns it

    return file.save();
}

namespace flac
{
TagLib::ByteVector header (int type, size_t length, bool last)
{
    auto h = TagLib::ByteVector::fromUInt ((unsigned int) length);
    h[0] = (char) (type | (last ? Chain::lastFlag : 0));
    return h;
}
} // namespace flac

enum class InRoom { written, noRoom };

// A FLAC output of ours keeps room for its tags in padding after STREAMINFO:
// the comment and the pictures take its place, the rest stays padding, and the
// audio after it is never read or moved. Blocks other than padding, the comment
// and STREAMINFO stay as they are, ahead of the new ones.
InRoom writeFlacInRoom (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    const auto blocks = Chain::read (stream);

    if (! blocks || blocks->front().type != Chain::streamInfo)
        return InRoom::noRoom;

    const auto roomStart = blocks->front().offset + (long) Chain::headerBytes + (long) blocks->front().length;
    const auto audioStart = blocks->back().offset + (long) Chain::headerBytes + (long) blocks->back().length;
    Pieces pieces { TagLib::ByteVector() };
    auto comment = std::make_unique<TagLib::Ogg::XiphComment>();

    for (const auto& block : *blocks)
    {
        if (block.type == Chain::streamInfo || block.type == Chain::padding)
            continue;

        stream.seek (block.offset + (long) Chain::headerBytes);
        const auto body = stream.readBlock (block.length);

        if (block.type == Chain::vorbisComment)
            comment = std::make_unique<TagLib::Ogg::XiphComment> (body);   // keeps the encoder's vendor string
        else
            pieces.front().bytes.append (flac::header (block.type, body.size(), false) + body);
    }

    addFields (*comment, tags, encoderName);
    std::vector<std::pair<Chain::Type, Pieces>> bodies { { Chain::vorbisComment, { comment->render (false) } } };
    for (const auto& p : tags.pictures)
        bodies.push_back ({ Chain::picture, { p->flacLead(), p->data } });

    auto used = pieces.front().size();

    for (const auto& [type, body] : bodies)
    {
        if (sizeOf (body) > Chain::maxBodyBytes)
            return InRoom::noRoom;

        used += Chain::headerBytes + sizeOf (body);
    }

    const auto room = (size_t) (audioStart - roomStart);
    const auto paddingBytes = room >= used ? room - used : 0;

    // Padding is a block of its own: a rest of 1 to 3 bytes can't be one.
    if (room < used || (paddingBytes > 0 && (paddingBytes < Chain::headerBytes
                                             || paddingBytes - Chain::headerBytes > Chain::maxBodyBytes)))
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
        pieces.push_back (flac::header (Chain::padding, paddingBytes - Chain::headerBytes, true)
                          + TagLib::ByteVector ((unsigned int) (paddingBytes - Chain::headerBytes), '\0'));

    stream.seek (roomStart);

    for (const auto& piece : pieces)
        stream.writeBlock (piece.bytes);

    return InRoom::written;
}

bool writeFlac (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    if (writeFlacInRoom (stream, tags, encoderName) == InRoom::written)
        return true;

    return ! stream.hasFailed() && saveFlacWithTagLib (stream, tags, encoderName);
}

// The comment as TagLib would render it, but the pictures base64-coded and
// paged as they are read, never held whole.
bool writeOgg (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName, TagLib::IOStream* source)
{
    ZelvoOggCommentWriter writer (stream);

    if (! writer.readHeaders())
    {
        ZelvoLog::write ("tags: the Ogg output's headers are not laid out as the encoder lays them");
        return false;
    }

    TagLib::Ogg::XiphComment comment (writer.comment());   // keeps the encoder's vendor string
    addFields (comment, tags, encoderName);
    return writer.write (comment.render (false), tags.pictures, source);
}

struct Writing
{
    const String& encoderName;
    const String& sourceName;
    size_t maxId3TagBytes;
    TagLib::IOStream* source;   // where pictures not held lie
};

bool saveTags (ZelvoTagFileStream& stream, Format format, const TagSet& tags, const Writing& w, Notes& notes)
{
    switch (format)
    {
        case Format::wav:  return writeWav (stream, tags, w.maxId3TagBytes, w.source, w.sourceName, notes);
        case Format::flac: return writeFlac (stream, tags, w.encoderName) && ZelvoFlacChain::isSound (stream);
        case Format::ogg:  return writeOgg (stream, tags, w.encoderName, w.source);
    }

    return false;
}

// TagLib reports a save as done even when a write of it failed; the stream knows,
// and knows whether the failure changed the file. A FLAC target is read back
// before it counts as tagged: no block may have outgrown its length field.
Outcome writeTags (ZelvoOutputFile& target, Format format, const TagSet& tags, const Writing& w, Notes& notes)
{
    ZelvoTagFileStream stream (target);

    if (stream.isOpen() && saveTags (stream, format, tags, w, notes) && ! stream.hasFailed())
        return Outcome::copied;

    return stream.hasChangedFile() ? Outcome::targetDamaged : Outcome::targetUnwritable;
}

// What a FLAC target can't hold: a picture whose block passes a block's 24-bit
// length, and, largest first, the fields that make the comment block pass it.
void fitFlacPictures (TagSet& tags, const String& sourceName, Notes& notes)
{
    std::vector<PicturePtr> kept;

    for (auto& p : tags.pictures)
    {
        if (pictureBlockBytes (*p) <= Chain::maxBodyBytes)
            kept.push_back (std::move (p));
        else
            leaveOut (notes, Why::tooLargeForTarget, "a picture of " + sizeText (p->dataSize()) + " past the "
                                                         + sizeText (Chain::maxBodyBytes) + " a FLAC block holds",
                      sourceName);
    }

    tags.pictures = std::move (kept);
}

void fitFlacFields (TagSet& tags, const String& encoderName, const String& sourceName, Notes& notes)
{
    // The vendor string the encoder writes, the count and ENCODER fit in the slack.
    const size_t slackBytes = 1024 + (size_t) encoderName.getNumBytesAsUTF8();
    const size_t room = Chain::maxBodyBytes - slackBytes;
    auto bytes = fieldBytes (tags.fields);

    if (bytes <= room)
        return;

    std::vector<std::pair<size_t, size_t>> bySize;   // bytes, index

    for (size_t i = 0; i < tags.fields.size(); ++i)
        bySize.emplace_back (commentEntryBytes (tags.fields[i]), i);

    std::stable_sort (bySize.begin(), bySize.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<bool> kept (tags.fields.size(), true);

    for (const auto& [size, index] : bySize)
    {
        if (bytes <= room)
            break;

        bytes -= size;
        kept[index] = false;
        leaveOut (notes, Why::tooLargeForTarget, "the field " + toJuce (tags.fields[index].name) + " of " + sizeText (size)
                                                     + ": the comments pass the " + sizeText (Chain::maxBodyBytes)
                                                     + " a FLAC block holds",
                  sourceName);
    }

    tags.fields.keepOnly (kept);
}
} // namespace

struct ZelvoTagCopier::Tags : TagSet
{
};

ZelvoTagCopier::ZelvoTagCopier (const String& name) : ZelvoTagCopier (name, Limits {}) {}

ZelvoTagCopier::ZelvoTagCopier (const String& name, Limits l) : encoderName (name), limits (l)
{
    // TagLib has one INFO text handler for the process; ours is the only user.
    // It is set once, before any copier reads or writes INFO, on whatever thread.
    static const InfoText infoText;
    static const bool handlerSet = [] { TagLib::RIFF::Info::Tag::setStringHandler (&infoText); return true; }();
    ignoreUnused (handlerSet);
}

ZelvoTagCopier::~ZelvoTagCopier() = default;

bool ZelvoTagCopier::Result::leftOutAny (LeftOut::Why why) const
{
    return std::any_of (leftOut.begin(), leftOut.end(), [why] (const LeftOut& l) { return l.why == why; });
}

String ZelvoTagCopier::Result::leftOutText() const
{
    // A line for people: the first few, then how many more.
    const size_t shown = 4;
    StringArray texts;

    for (size_t i = 0; i < leftOut.size() && i < shown; ++i)
        texts.add (leftOut[i].text);

    if (leftOut.size() > shown)
        texts.add ("and " + String ((int) (leftOut.size() - shown)) + " more");

    return texts.joinIntoString ("; ");
}

ZelvoTagCopier::Result ZelvoTagCopier::read (std::unique_ptr<InputStream> source, Format sourceFormat, const String& name)
{
    sourceName = name;
    tags.reset();
    sourceStream.reset();
    fittedFlac = false;
    readResult = {};
    auto& notes = readResult.leftOut;

    if (source == nullptr)
    {
        leaveOut (notes, Why::unreadable, "all tags: the source can't be opened again to read them", sourceName);
        readResult.outcome = Outcome::sourceUnreadable;
        return readResult;
    }

    // The stream stays open while pictures lie in it, until the next read.
    sourceStream = std::make_unique<ZelvoTagInputStream> (std::move (source), sourceName);
    auto found = readTags (*sourceStream, sourceFormat, sourceName, notes, limits.fileTags);

    if (! found)
    {
        leaveOut (notes, Why::unreadable, "all tags: the source's structure is damaged where they are", sourceName);
        readResult.outcome = Outcome::sourceUnreadable;
        return readResult;
    }

    found->fields.sort();
    found->fields.erase (encoderField);
    readResult.fields = found->valueCount();
    capTags (*found, limits.fileTags, sourceName, notes);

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

void ZelvoTagCopier::loadPictures()
{
    if (tags == nullptr)
        return;

    for (auto& p : tags->pictures)
    {
        if (! p->isInSource())
            continue;

        auto loaded = *p;
        sourceStream->seek (p->sourceOffset);
        loaded.data = sourceStream->readBlock ((unsigned long) p->sourceBytes);
        loaded.sourceOffset = -1;
        p = std::make_shared<const Picture> (std::move (loaded));
    }
}

void ZelvoTagCopier::fitFlac()
{
    if (tags == nullptr || std::exchange (fittedFlac, true))
        return;

    fitFlacPictures (*tags, sourceName, readResult.leftOut);
    fitFlacFields (*tags, encoderName, sourceName, readResult.leftOut);
}

int64 ZelvoTagCopier::flacRoomNeeded() const
{
    if (tags == nullptr)
        return 0;

    const int64 blockHeaderBytes = 4;
    // The encoder's vendor string and what TagLib keeps as padding fit in it.
    // TagLib cuts padding above 4 KiB on small files, which moves their audio.
    const int64 slackBytes = 2048;
    const int64 countBytes = 4;
    auto bytes = slackBytes + blockHeaderBytes + countBytes + (int64) fieldBytes (tags->fields)
               + (int64) commentEntryBytes (encoderField, encoderName.toRawUTF8());

    for (const auto& p : tags->pictures)
        bytes += blockHeaderBytes + (int64) pictureBlockBytes (*p);

    return bytes;
}

std::unique_ptr<OutputStream> ZelvoTagCopier::keepFlacRoom (OutputStream& flacOutput)
{
    fitFlac();
    const auto room = flacRoomNeeded();
    return room > 0 ? std::make_unique<ZelvoFlacPaddingStream> (flacOutput, room) : nullptr;
}

ZelvoTagCopier::Result ZelvoTagCopier::write (ZelvoOutputFile& target, Format targetFormat)
{
    if (targetFormat == Format::flac)
        fitFlac();

    auto result = readResult;

    if (tags == nullptr)
        return result;

    const auto notesBefore = result.leftOut.size();
    if (targetFormat == Format::flac)
        loadPictures();

    result.outcome = writeTags (target, targetFormat, *tags, { encoderName, sourceName, limits.id3Tag, sourceStream.get() },
                                result.leftOut);

    if (result.outcome != Outcome::copied)
    {
        ZelvoLog::write ("tags: can't write the tags of " + sourceName + " to " + target.getTarget().getFullPathName()
                         + (result.outcome == Outcome::targetDamaged ? " (the output was changed)" : ""));

        // A write that gave no reason of its own.
        if (result.leftOut.size() == notesBefore)
            result.leftOut.push_back ({ Why::notWritten, "all tags: they could not be written" });

        return result;
    }

    result.pictures = (int) tags->pictures.size();
    ZelvoLog::write ("tags: " + String (tags->valueCount()) + " values and " + String (result.pictures)
                        + " pictures of " + sourceName + " carried over");
    return result;
}
