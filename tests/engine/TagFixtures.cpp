/*
 * Builds RIFF chunks with INFO items and ID3v2.4 tags byte by byte, and reads such chunks back
 * with a walk of its own. On the way out, fields and pictures become frames, the frames become one
 * tag in one chunk, and appendChunks puts chunks behind an existing WAV. On the way in,
 * readWavTags walks the chunks and hands ID3 bodies to readId3Frames, and both fill the same
 * WavTags. Writer and reader share frameForField, so a name maps to the same frame in both
 * directions. PICTURE blocks and NAME=value lines have separate pairs of functions.
 */
#include "TagFixtures.h"

namespace fixtures
{
namespace
{
// writeInt is little-endian on any platform, which is the order RIFF sizes need.
void putLE32 (MemoryOutputStream& out, uint32 v)  { out.writeInt ((int) v); }

void putBE32 (MemoryOutputStream& out, uint32 v)
{
    // The highest byte goes first: 0x0102 is written as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.writeByte ((char) ((v >> shift) & 0xff));
}

// The casts come before the shifts: a plain uint8 is promoted to int, where 0x80 << 24 does not
// fit.
uint32 getBE32 (const uint8* p)  { return ((uint32) p[0] << 24) | ((uint32) p[1] << 16) | ((uint32) p[2] << 8) | p[3]; }
uint32 getLE32 (const uint8* p)  { return ((uint32) p[3] << 24) | ((uint32) p[2] << 16) | ((uint32) p[1] << 8) | p[0]; }

void putSyncsafe (MemoryOutputStream& out, uint32 v)
{
    // Seven bits go into each byte and the top bit stays clear: 300 becomes 00 00 02 2c, that is 2
    // * 128 + 44. Bits above the 28th are dropped, so a size must stay below 256 MB.
    for (int shift = 21; shift >= 0; shift -= 7)
        out.writeByte ((char) ((v >> shift) & 0x7f));
}

uint32 getSyncsafe (const uint8* p)  { return ((uint32) p[0] << 21) | ((uint32) p[1] << 14) | ((uint32) p[2] << 7) | p[3]; }

// The ID3v2.4 frames for the common names; the rest go to TXXX.
const std::map<String, String> frameForField = {
    { "TITLE", "TIT2" }, { "ARTIST", "TPE1" }, { "ALBUM", "TALB" }, { "DATE", "TDRC" },
    { "GENRE", "TCON" }, { "TRACKNUMBER", "TRCK" }, { "COPYRIGHT", "TCOP" }
};

const uint8 utf8Encoding = 3;

void appendText (MemoryOutputStream& out, const String& s, bool terminate)
{
    // The byte count leaves the NUL out, so a terminator appears only when asked for.
    out.write (s.toRawUTF8(), s.getNumBytesAsUTF8());

    if (terminate)
        out.writeByte (0);
}

MemoryBlock textFrameBody (const StringArray& values)
{
    MemoryOutputStream body;
    body.writeByte ((char) utf8Encoding);

    // A NUL goes between values but not behind the last: "a" and "b" give 03 'a' 00 'b'. A NUL at
    // the end would read back as an extra empty value.
    for (int i = 0; i < values.size(); ++i)
        appendText (body, values[i], i + 1 < values.size());

    return body.getMemoryBlock();
}


const uint8 latin1Encoding = 0;

String latin1 (const uint8* p, size_t size)
{
    String s;

    // Latin-1 bytes equal the first 256 Unicode code points, so no table is needed.
    for (size_t i = 0; i < size; ++i)
        s += (juce_wchar) p[i];

    return s;
}

// Strings of an ID3 body split at NULs, in UTF-8 or Latin-1.
StringArray splitAtNuls (const uint8* p, size_t size, uint8 encoding = utf8Encoding)
{
    StringArray parts;
    size_t start = 0;

    // Runs one step past the last byte, so that the end closes a part just as a NUL does. The
    // result therefore has at least one part: no bytes give one empty string, and 'a' 00 gives "a"
    // and an empty one.
    for (size_t i = 0; i <= size; ++i)
        if (i == size || p[i] == 0)
        {
            parts.add (encoding == latin1Encoding ? latin1 (p + start, i - start)
                                                  : String::fromUTF8 ((const char*) p + start, (int) (i - start)));
            start = i + 1;
        }

    return parts;
}

// Adds the frames of a version 4 tag to what `tags` already holds; a body with another version or
// signature adds nothing. Frames read before the walk stops are kept.
void readId3Frames (const uint8* tag, size_t size, WavTags& tags)
{
    if (size < 10 || memcmp (tag, "ID3", 3) != 0 || tag[3] != 4)
        return;

    // The tag's size leaves out its own ten header bytes. The smaller value keeps the walk inside
    // the chunk when the tag claims more.
    const auto end = jmin (size, (size_t) getSyncsafe (tag + 6) + 10);

    for (size_t pos = 10; pos + 10 <= end;)
    {
        const String id ((const char*) tag + pos, 4);
        const auto frameSize = (size_t) getSyncsafe (tag + pos + 4);
        const auto* body = tag + pos + 10;
        // Moved on before the checks, so that pos > end below means this frame's body runs past
        // the tag.
        pos += 10 + frameSize;

        // A NUL in place of an id is padding. The size is tested before body[0], because an empty
        // frame at the very end has no such byte. Another encoding byte ends the walk too, so
        // later frames are not read.
        if (id[0] == 0 || pos > end || frameSize < 1 || (body[0] != utf8Encoding && body[0] != latin1Encoding))
            break;

        auto parts = splitAtNuls (body + 1, frameSize - 1, body[0]);

        // The first part of TXXX is the field's name and the rest are its values, hence the start
        // at index 1.
        if (id == "TXXX")
            tags.id3[parts[0].toUpperCase()].addArray (parts, 1);
        else if (id == "COMM")   // language, short description, text
            tags.id3["COMMENT"].add (splitAtNuls (body + 4, frameSize - 4, body[0])[1]);
        else if (id == "TIPL")   // role, name, role, name...
            for (int i = 0; i + 1 < parts.size(); i += 2)
                tags.id3[parts[i].toUpperCase()].add (parts[i + 1]);
        else if (id == "APIC")
        {
            // encoding, MIME type (Latin-1), type, description, data
            const auto* p = body + 1;
            const auto* stop = body + frameSize;
            TestPicture pic;
            const auto* mimeEnd = std::find (p, stop, (uint8) 0);
            pic.mimeType = String ((const char*) p, (size_t) (mimeEnd - p));
            p = mimeEnd + 1;
            pic.type = *p++;
            const auto* descEnd = std::find (p, stop, (uint8) 0);
            pic.description = splitAtNuls (p, (size_t) (descEnd - p), body[0])[0];
            p = descEnd + 1;
            // Only the two strings ahead of the image end at a NUL; the image may contain NULs, so
            // it is taken by length.
            pic.data.append (p, (size_t) (stop - p));
            tags.pictures.push_back (pic);
        }
        else
            for (auto& [field, frameId] : frameForField)
                if (frameId == id)
                    tags.id3[field].addArray (parts);
    }
}
} // namespace

TestPicture picture (size_t bytes, const String& description)
{
    TestPicture p;
    p.mimeType = "image/png";
    p.description = description;
    p.data.setSize (bytes);
    // Seeded with the size: the same number of bytes gives the same data, so a test can build the
    // expected picture again.
    Random random ((int64) bytes);

    for (size_t i = 0; i < bytes; ++i)
        static_cast<uint8*> (p.data.getData())[i] = (uint8) random.nextInt (256);

    return p;
}

MemoryBlock utf8 (const String& text)  { return MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

RiffChunk infoChunk (const std::vector<std::pair<String, MemoryBlock>>& items)
{
    MemoryOutputStream body;
    body.write ("INFO", 4);

    for (auto& [id, text] : items)
    {
        // Takes four bytes whatever the id's length, so ids must have four characters.
        body.write (id.toRawUTF8(), 4);
        // The size counts the NUL but not the pad byte below: a text of 4 bytes is given as 5 and
        // takes up 6.
        putLE32 (body, (uint32) text.getSize() + 1);
        body << text;
        body.writeByte (0);

        if ((text.getSize() + 1) % 2 != 0)
            body.writeByte (0);
    }

    return { "LIST", body.getMemoryBlock() };
}

Id3Frame textFrame (const String& id, const StringArray& values)
{
    return { id, textFrameBody (values) };
}

RiffChunk id3ChunkOf (const std::vector<Id3Frame>& frames)
{
    MemoryOutputStream body;

    for (auto& f : frames)
    {
        body.write (f.id.toRawUTF8(), 4);
        // A declared size changes just this number. The body is still written whole, so the next
        // frame then starts elsewhere than the header says.
        putSyncsafe (body, (uint32) (f.declaredSize >= 0 ? f.declaredSize : (int64) f.body.getSize()));
        body.writeByte ((char) (f.flags >> 8));
        body.writeByte ((char) (f.flags & 0xff));
        body << f.body;
    }

    MemoryOutputStream tag;
    // Signature, version 4, revision 0, no flags. The length is explicit because the literal
    // contains NULs.
    tag.write ("ID3\x04\x00\x00", 6);
    putSyncsafe (tag, (uint32) body.getDataSize());
    tag << body.getMemoryBlock();
    return { "id3 ", tag.getMemoryBlock() };
}

RiffChunk id3Chunk (const Fields& fields, const std::vector<TestPicture>& pictures)
{
    std::vector<Id3Frame> frames;

    // The map is sorted, so frames come in order of field name, ALBUM before TITLE, with the
    // pictures behind them.
    for (auto& [name, values] : fields)
    {
        const auto known = frameForField.find (name);

        if (known != frameForField.end())
            frames.push_back (textFrame (known->second, values));
        else if (name == "COMMENT")
        {
            // Encoding, three letters of language, an empty description closed by its NUL, then
            // the text. Just the first value is written.
            MemoryOutputStream body;
            body.writeByte ((char) utf8Encoding);
            body.write ("eng", 3);
            body.writeByte (0);
            appendText (body, values[0], false);
            frames.push_back ({ "COMM", body.getMemoryBlock() });
        }
        else
        {
            StringArray parts (name);
            parts.addArray (values);
            frames.push_back (textFrame ("TXXX", parts));
        }
    }

    for (auto& p : pictures)
    {
        MemoryOutputStream body;
        body.writeByte ((char) utf8Encoding);
        appendText (body, p.mimeType, true);
        body.writeByte ((char) p.type);
        appendText (body, p.description, true);
        body << p.data;
        frames.push_back ({ "APIC", body.getMemoryBlock() });
    }

    return id3ChunkOf (frames);
}

void appendChunks (const File& wav, const std::vector<RiffChunk>& chunks)
{
    MemoryBlock file;
    wav.loadFileAsData (file);
    // Appends to `file` itself, so the chunks land behind the WAV's present bytes.
    MemoryOutputStream out (file, true);

    for (auto& c : chunks)
    {
        out.write (c.id.toRawUTF8(), 4);
        putLE32 (out, (uint32) (c.declaredSize >= 0 ? c.declaredSize : (int64) c.body.getSize()));
        out << c.body;

        if (c.body.getSize() % 2 != 0)
            out.writeByte (0);
    }

    // The stream grows the block ahead of need, and flush trims it to the bytes written. Pointer
    // and size are therefore taken afterwards.
    out.flush();
    auto* p = static_cast<uint8*> (file.getData());
    // RIFF's size leaves out its first eight bytes, the id and the size itself.
    const auto riffSize = (uint32) file.getSize() - 8;
    memcpy (p + 4, &riffSize, 4);
    wav.replaceWithData (file.getData(), file.getSize());
}

WavTags readWavTags (const File& wav)
{
    WavTags tags;
    MemoryBlock file;
    wav.loadFileAsData (file);
    const auto* p = static_cast<const uint8*> (file.getData());
    const auto size = file.getSize();

    // The chunks start behind "RIFF", the size and "WAVE".
    size_t pos = 12;

    for (; pos + 8 <= size;)
    {
        const String id ((const char*) p + pos, 4);
        const auto chunkSize = (size_t) getLE32 (p + pos + 4);
        const auto* body = p + pos + 8;
        // Noted before the size check, so a chunk cut short is still listed though its body is not
        // read.
        tags.chunkIds.add (id);

        if (pos + 8 + chunkSize > size)
            break;

        if (id == "LIST" && chunkSize >= 4 && memcmp (body, "INFO", 4) == 0)
            for (size_t item = 4; item + 8 <= chunkSize;)
            {
                const auto itemSize = (size_t) getLE32 (body + item + 4);

                if (item + 8 + itemSize > chunkSize)
                    break;

                const auto* text = body + item + 8;
                // An id that comes again replaces the earlier text. Without a NUL the whole item
                // is taken.
                tags.info[String ((const char*) body + item, 4)] = MemoryBlock (text, (size_t) (std::find (text, text + itemSize, (uint8) 0) - text));
                item += 8 + itemSize + (itemSize & 1);
            }
        else if (id == "ID3 " || id == "id3 ")
            readId3Frames (body, chunkSize, tags);

        pos += 8 + chunkSize + (chunkSize & 1);
    }

    // `pos` differs from `size` when a chunk is cut short, when stray bytes follow the last one,
    // or when a final pad byte is lacking (pos is then size + 1). The test for 12 bytes comes
    // first, so a tiny file is not read at p + 4.
    tags.riffSizeRight = size >= 12 && (size_t) getLE32 (p + 4) + 8 == size && pos == size;
    return tags;
}

MemoryBlock pictureBlock (const TestPicture& p)
{
    MemoryOutputStream out;
    // Numbers in a PICTURE block are big-endian, unlike the RIFF sizes above.
    putBE32 (out, (uint32) p.type);
    putBE32 (out, (uint32) p.mimeType.getNumBytesAsUTF8());
    appendText (out, p.mimeType, false);
    putBE32 (out, (uint32) p.description.getNumBytesAsUTF8());
    appendText (out, p.description, false);

    for (int i = 0; i < 4; ++i)   // width, height, depth, colours: unknown
        putBE32 (out, 0);

    putBE32 (out, (uint32) p.data.getSize());
    out << p.data;
    return out.getMemoryBlock();
}

TestPicture parsePictureBlock (const MemoryBlock& block)
{
    TestPicture pic;
    const auto* p = static_cast<const uint8*> (block.getData());
    const auto* end = p + block.getSize();
    // Returns the current position and moves on by n, but at most to the end: with 10 bytes left,
    // take (50) moves by 10.
    auto take = [&] (size_t n) { const auto* at = p; p = p + n <= end ? p + n : end; return at; };
    auto length = [&] { return p + 4 <= end ? (size_t) getBE32 (take (4)) : (size_t) 0; };

    pic.type = (int) length();
    auto mimeSize = length();
    pic.mimeType = String::fromUTF8 ((const char*) take (mimeSize), (int) jmin (mimeSize, (size_t) (end - p)));
    auto descSize = length();
    // Kept before take moves p, so that p - desc counts the bytes really there, not those
    // announced.
    const auto* desc = p;
    take (descSize);
    pic.description = String::fromUTF8 ((const char*) desc, (int) (p - desc));
    take (16);
    auto dataSize = length();
    const auto* data = p;
    take (dataSize);
    pic.data.append (data, (size_t) (p - data));
    return pic;
}

Fields parseCommentLines (const String& text)
{
    Fields fields;

    // Lines without '=' are skipped and only the first '=' splits: "a=b=c" adds "b=c" to A. A name
    // that comes again gathers its values in order.
    for (auto& line : StringArray::fromLines (text))
        if (line.containsChar ('='))
            fields[line.upToFirstOccurrenceOf ("=", false, false).toUpperCase()].add (line.fromFirstOccurrenceOf ("=", false, false));

    return fields;
}

String commentLines (const Fields& fields)
{
    String text;

    // A field with several values gives one line for each, which parseCommentLines gathers again.
    for (auto& [name, values] : fields)
        for (auto& v : values)
            text << name << "=" << v << "\n";

    return text;
}
} // namespace fixtures
