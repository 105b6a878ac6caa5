#include "engine/ZelvoTagCopier.h"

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

#include "engine/ZelvoTagFileStream.h"
#include "engine/ZelvoTagInputStream.h"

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

        Logger::writeToLog ("tags: a picture of " + String ((int64) p.data.size()) + " bytes in " + sourceName
                            + " is larger than a picture may be; left out");
        ++dropped;
    }

    tags.pictures = std::move (kept);
}

bool writeWav (ZelvoTagFileStream& stream, const TagSet& tags)
{
    TagLib::RIFF::WAV::File file (&stream, false);

    if (! file.isValid() || file.readOnly())
        return false;

    auto* id3 = file.ID3v2Tag();
    const auto refused = id3->setProperties (tags.fields);

    for (const auto& field : refused)
        Logger::writeToLog ("tags: ID3 takes no field " + toJuce (field.first) + "; left out of the WAV");

    for (const auto& p : tags.pictures)
    {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
        frame->setTextEncoding (TagLib::String::UTF8);
        frame->setType ((TagLib::ID3v2::AttachedPictureFrame::Type) p.type);
        frame->setMimeType (p.mimeType);
        frame->setDescription (p.description);
        frame->setPicture (p.data);
        id3->addFrame (frame);   // the tag owns it
    }

    auto* info = file.InfoTag();

    for (const auto& item : infoItems)
        if (item.written && tags.fields.contains (item.field))
            info->setFieldText (item.id, tags.fields[item.field].toString (infoValueSeparator));

    return file.save (TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4);
}

void addFields (TagLib::Ogg::XiphComment& comment, const TagSet& tags, const String& encoderName)
{
    for (const auto& field : tags.fields)
        for (const auto& value : field.second)
            comment.addField (field.first, value, false);

    comment.addField (encoderField, encoderName.toRawUTF8(), true);
}

bool writeFlac (ZelvoTagFileStream& stream, const TagSet& tags, const String& encoderName)
{
    TagLib::FLAC::File file (&stream, TagLib::ID3v2::FrameFactory::instance(), false);

    if (! file.isValid() || file.readOnly())
        return false;

    addFields (*file.xiphComment (true), tags, encoderName);

    for (const auto& p : tags.pictures)
        file.addPicture (p.toFlac());   // the file owns it

    return file.save();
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

// TagLib reports a save as done even when a write of it failed; the stream knows.
bool writeTags (const File& target, Format format, const TagSet& tags, const String& encoderName)
{
    ZelvoTagFileStream stream (target.getFullPathName().toStdString());
    return stream.isOpen() && saveTags (stream, format, tags, encoderName) && ! stream.hasFailed();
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
        Logger::writeToLog ("tags: can't open " + sourceName + " again to read its tags");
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
        Logger::writeToLog ("tags: no tags read from " + sourceName + ": TagLib finds its structure damaged");
        readResult.outcome = Outcome::sourceUnreadable;
        return readResult;
    }

    found->fields.erase (encoderField);
    readResult.fields = found->valueCount();
    dropOversizedPictures (*found, sourceName, readResult.picturesDropped);

    if (found->isEmpty())
    {
        Logger::writeToLog ("tags: " + sourceName + " holds no tags to carry over");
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

ZelvoTagCopier::Result ZelvoTagCopier::write (const File& target, Format targetFormat)
{
    auto result = readResult;

    if (tags == nullptr)
        return result;

    if (! writeTags (target, targetFormat, *tags, encoderName))
    {
        Logger::writeToLog ("tags: can't write the tags of " + sourceName + " to " + target.getFullPathName());
        result.outcome = Outcome::targetUnwritable;
        return result;
    }

    result.outcome = Outcome::copied;
    result.pictures = (int) tags->pictures.size();
    Logger::writeToLog ("tags: " + String (result.fields) + " values and " + String (result.pictures)
                        + " pictures of " + sourceName + " carried over");
    return result;
}

ZelvoTagCopier::Result ZelvoTagCopier::copy (std::unique_ptr<InputStream> source, Format sourceFormat, const String& name,
                                             const File& target, Format targetFormat)
{
    const auto found = read (std::move (source), sourceFormat, name);
    return found.outcome == Outcome::toCopy ? write (target, targetFormat) : found;
}
