/*
 * Checks the ID3 walk against TagLib on the same tags. The helpers render a tag to bytes, errors
 * and odd codings included, and put it in a WAV as an "id3 " chunk. That file is then read twice,
 * once by TagLib and once by the walk, and both results are brought into the same form of field
 * text and pictures. Each case also says how many pictures the walk must give as byte ranges
 * instead of data.
 */
#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include "TagFixtures.h"
#include "TestFixtures.h"
#include "engine/tags/ZelvoId3Reader.h"
#include "engine/tags/ZelvoWavChunks.h"

using namespace fixtures;

namespace
{
// ID3v2 tags built byte by byte, in either version and with any flags.
using Bytes = std::string;

// Seven bits go in each byte, high ones first, so no byte reaches 0x80: 300 is 2 * 128 + 44 and
// gives 00 00 02 2c. Bits above the 28th are dropped.
Bytes syncSafe (uint32 n)
{
    return { (char) ((n >> 21) & 0x7f), (char) ((n >> 14) & 0x7f), (char) ((n >> 7) & 0x7f), (char) (n & 0x7f) };
}

Bytes bigEndian (uint32 n)
{
    return { (char) (n >> 24), (char) (n >> 16), (char) (n >> 8), (char) n };
}

struct Frame
{
    Bytes id, body;
    char formatFlags = 0;     // the second flags byte: compression, unsynchronisation...
    bool plainSize = false;   // an ID3v2.4 size written as a plain number, as some writers do
    // From 0 up it replaces the body's real length in the header, so a case can state a false
    // size; -1 means the real one.
    int64 declaredSize = -1;
};

Bytes render (int version, const Frame& f)
{
    const auto size = (uint32) (f.declaredSize >= 0 ? f.declaredSize : (int64) f.body.size());
    // Version 3 writes sizes as plain numbers, version 4 sync-safe. The first of the two flag
    // bytes stays 0.
    return f.id + (version == 3 || f.plainSize ? bigEndian (size) : syncSafe (size)) + Bytes (1, '\0') + Bytes (1, f.formatFlags) + f.body;
}

struct Tag
{
    int version = 4;
    char flags = 0;          // 0x80 unsynchronised, 0x40 extended header, 0x10 footer
    Bytes extendedHeader;
    std::vector<Frame> frames;
    size_t padding = 0;
    int64 declaredSize = -1;
};

// The flags are only written into the header: a tag marked 0x80 needs frames that the case has
// already unsynchronised, and 0x40 needs its extendedHeader filled in.
Bytes render (const Tag& t)
{
    Bytes frames = t.extendedHeader;

    for (auto& f : t.frames)
        frames += render (t.version, f);

    frames += Bytes (t.padding, '\0');
    // The size counts the extended header, frames and padding, but not the ten bytes of the tag
    // header itself.
    const auto size = (uint32) (t.declaredSize >= 0 ? t.declaredSize : (int64) frames.size());
    return Bytes ("ID3") + (char) t.version + '\0' + t.flags + syncSafe (size) + frames;
}

// The leading 3 marks the text as UTF-8. Several values are split by NUL, which is why callers
// give explicit lengths.
Frame text (const Bytes& id, const Bytes& utf8Values)
{
    return { id, Bytes (1, '\3') + utf8Values };
}

// The fixed seed gives the same bytes on every run, so a failing case can be repeated.
Bytes randomBytes (size_t n, int seed)
{
    Random random (seed);
    Bytes b (n, '\0');

    for (auto& c : b)
        c = (char) random.nextInt (256);

    return b;
}

// encoding, MIME type, NUL, picture type, description (already coded, with its delimiter), data
Frame apic (char encoding, const Bytes& mime, char type, const Bytes& description, const Bytes& data)
{
    return { "APIC", Bytes (1, encoding) + mime + Bytes (1, '\0') + (char) type + description + data };
}

// A large picture in each case: one whose bytes can be left in the file.
const Bytes large = randomBytes (300000, 1);
// Small as it is, this one also counts as left in the file where its frame is plain: Version24
// expects 2.
const Bytes small = randomBytes (1000, 2);

// Little-endian with a byte order mark and a two-byte end, for ASCII only: "A" becomes ff fe 41 00
// 00 00.
Bytes utf16 (const char* ascii)
{
    Bytes b ("\xff\xfe", 2);

    for (const char* p = ascii; *p != 0; ++p)
        b += Bytes ({ *p, '\0' });

    return b + Bytes (2, '\0');
}

// A zero goes in after each ff that ends the data or stands before 00 or a byte from e0 up: ff e0
// becomes ff 00 e0, ff 00 becomes ff 00 00, and ff 41 stays. The test looks at the source bytes,
// so inserted zeros are not coded again.
Bytes unsynchronised (const Bytes& b)
{
    Bytes coded;

    for (size_t i = 0; i < b.size(); ++i)
    {
        coded += b[i];

        if ((uint8) b[i] == 0xff && (i + 1 == b.size() || (uint8) b[i + 1] >= 0xe0 || b[i + 1] == 0))
            coded += '\0';
    }

    return coded;
}

Bytes zlibbed (const Bytes& b)
{
    MemoryOutputStream out;
    {
        // The inner scope matters: the compressor writes the end of its data when destroyed, so
        // out is complete only after it.
        GZIPCompressorOutputStream zip (out, 9);
        zip.write (b.data(), b.size());
    }
    return Bytes ((const char*) out.getData(), out.getDataSize());
}

// In version 2.4, flag 0x08 means compressed and 0x01 means that the unpacked length stands before
// the data as a sync-safe number, hence the four bytes in front.
Frame compressedApic (const Bytes& body)
{
    const auto packed = zlibbed (body);
    return { "APIC", syncSafe ((uint32) body.size()) + packed, 0x09 };
}

struct Id3Case
{
    const char* name;
    Tag tag;
    size_t picturesLeftInFile;   // of plain frames, read as byte ranges
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// object.
void PrintTo (const Id3Case& c, std::ostream* os)  { *os << c.name; }

// Other cases change these frames by position: 1 is the artist, 2 the large picture, 3 the comment
// and the last the small picture. Keep the order, or those cases alter the wrong frame.
Tag v24Tag()
{
    return { 4, 0, {}, { text ("TIT2", "title"), text ("TPE1", Bytes ("one\0two", 7)), apic ('\0', "image/png", 3, Bytes ("Front\0", 6), large),
                         { "COMM", Bytes ("\3eng\0a comment", 14) }, text ("TXXX", Bytes ("CATALOG\0TP 71", 13)),
                         apic ('\3', "image/jpeg", 4, Bytes ("B\xc3\xa4" "ck\0", 6), small) }, 64 };
}

std::vector<Id3Case> id3Cases()
{
    // "\0" stands apart from the digits because "\02001" would be read as the octal escape \020
    // followed by "01".
    const auto v23Pictures = std::vector<Frame> { text ("TIT2", "t"), { "TYER", Bytes ("\0" "2001", 5) }, { "TDAT", Bytes ("\0" "0405", 5) },
                                                  apic ('\1', "image/png", 3, utf16 ("Front"), large),
                                                  apic ('\0', "image/gif", 0, Bytes ("\0", 1), small) };
    // Both extended headers state a size of 6, but version 3 leaves out the four size bytes,
    // making 10 bytes in all, while version 4 counts them, making 6. Where 0 is expected, whatever
    // pictures TagLib finds must come from the walk as data.
    std::vector<Id3Case> cases {
        { "Version24", v24Tag(), 2 },
        { "Version23", { 3, 0, {}, v23Pictures, 10 }, 2 },
        { "Version23ExtendedHeader", { 3, 0x40, Bytes ("\0\0\0\6\0\0\0\0\0\0", 10), v23Pictures }, 0 },
        { "Version24ExtendedHeader", { 4, 0x40, Bytes ("\0\0\0\6\1\0", 6), v24Tag().frames }, 2 },
        { "Version24Footer", { 4, 0x10, {}, v24Tag().frames, 0 }, 2 },
        { "Version23Unsynchronised", { 3, (char) 0x80, {}, { text ("TIT2", "t"), apic ('\0', "image/png", 3, Bytes ("\0", 1), unsynchronised (large)) } }, 0 },
        { "Version22", { 2, 0, {}, { { "TT2", Bytes ("\0" "t", 2) } } }, 0 },
        { "NothingButPadding", { 4, 0, {}, {}, 100 }, 0 },
    };

    auto frameUnsynchronised = v24Tag();
    // The stored bytes now differ from the picture's own, so a byte range could not stand for it;
    // only the small picture is left in the file.
    frameUnsynchronised.frames[2] = { "APIC", unsynchronised (v24Tag().frames[2].body), 0x02 };
    cases.push_back ({ "Version24UnsynchronisedPicture", frameUnsynchronised, 1 });

    auto compressed = v24Tag();
    compressed.frames[2] = compressedApic (v24Tag().frames[2].body);
    cases.push_back ({ "Version24CompressedPicture", compressed, 1 });

    auto pastItsTag = v24Tag();
    // 1 << 20 is 1048576, more than the whole tag holds. Only the large picture, which comes
    // before this frame, is expected as a range.
    pastItsTag.frames[3].declaredSize = 1 << 20;
    cases.push_back ({ "FramePastItsTag", pastItsTag, 1 });

    auto lastPastByFive = v24Tag();
    lastPastByFive.frames.back().declaredSize = (int64) lastPastByFive.frames.back().body.size() + 5;
    // With the usual 64 bytes of padding the five extra bytes would still lie inside the tag.
    lastPastByFive.padding = 0;
    cases.push_back ({ "LastPictureFivePastItsTag", lastPastByFive, 2 });

    auto tagPastFile = v24Tag();
    // 50 << 20 is 52428800, which still fits the 28 bits of a sync-safe size.
    tagPastFile.declaredSize = 50 << 20;
    cases.push_back ({ "TagSizePastTheFile", tagPastFile, 2 });

    // A size whose bytes are all below 0x80 reads as a sync-safe number too, and a smaller one.
    auto plainSizes = v24Tag();
    // 0x050505 is 328965, but read as sync-safe it is 5 * 16384 + 5 * 128 + 5 = 82565, a point
    // inside the random picture data. The 18 bytes are the encoding, "image/png" with its NUL, the
    // type and "Front" with its NUL: 1 + 10 + 1 + 6. Change the MIME type or the description and
    // this number must follow.
    const size_t plainBodyBytes = 0x050505, bodyWithoutData = 18;
    plainSizes.frames[2] = apic ('\0', "image/png", 3, Bytes ("Front\0", 6), randomBytes (plainBodyBytes - bodyWithoutData, 3));
    plainSizes.frames[2].plainSize = true;
    cases.push_back ({ "PlainNumberSizeInVersion24", plainSizes, 2 });

    auto undelimited = v24Tag();
    // No NUL follows the picture type, so nothing marks where the picture would begin; only the
    // small picture is expected as a range.
    undelimited.frames[2] = apic ('\0', "image/png", 3, Bytes (100000, 'd'), Bytes (100000, 'x'));
    cases.push_back ({ "DescriptionWithoutDelimiter", undelimited, 1 });

    auto zeroSize = v24Tag();
    // Both pictures come after this frame, and neither is expected as a range.
    zeroSize.frames[1].declaredSize = 0;
    cases.push_back ({ "FrameOfSizeZero", zeroSize, 0 });
    return cases;
}

File wavWithTag (const TempFolder& dir, const Bytes& tag)
{
    const auto wav = dir / "in.wav";
    writeWav (wav, noise (2, 1000, 16, 44100));
    appendChunks (wav, { RiffChunk { "id3 ", MemoryBlock (tag.data(), tag.size()) } });
    return wav;
}

// The fields as the copier takes them: frames TagLib has no field for are not among them.
String fieldsText (const TagLib::PropertyMap& fields)
{
    String text;

    // The map runs in key order, so equal fields give equal text whatever the order of the frames.
    // Values are joined, as in "one | two".
    for (const auto& [name, values] : fields)
        text << name.toCString (true) << "=" << String::fromUTF8 (values.toString (" | ").toCString (true)) << "\n";

    return text;
}

struct Read
{
    String fields;
    std::vector<TestPicture> pictures;
};

TestPicture testPicture (int type, const TagLib::String& mime, const TagLib::String& description, const TagLib::ByteVector& data)
{
    return { type, String::fromUTF8 (mime.toCString (true)), String::fromUTF8 (description.toCString (true)),
             MemoryBlock (data.data(), data.size()) };
}

// TagLib's own reading of the whole tag.
Read readByTagLib (const File& wav)
{
    TagLib::FileStream stream (wav.getFullPathName().toRawUTF8(), true);
    // The file only borrows the stream, so the stream is declared first and outlives it. False
    // skips the audio properties.
    TagLib::RIFF::WAV::File file (&stream, false);
    Read read { fieldsText (file.ID3v2Tag()->properties()), {} };

    // TagLib can list an APIC frame that it did not parse as a picture; the cast leaves such a
    // frame out.
    for (const auto* frame : file.ID3v2Tag()->frameList ("APIC"))
        if (const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
            read.pictures.push_back (testPicture ((int) p->type(), p->mimeType(), p->description(), p->picture()));

    return read;
}

Read readByWalk (const File& wav, size_t& leftInFile)
{
    TagLib::FileStream stream (wav.getFullPathName().toRawUTF8(), true);
    ZelvoWavChunks chunks (stream);
    const auto result = ZelvoId3Reader::read (chunks, chunks.id3Offset());
    Read read { fieldsText (result.fields), {} };
    leftInFile = 0;

    for (const auto& p : result.pictures)
    {
        auto data = p.data;

        if (p.isInSource())
        {
            ++leftInFile;
            // The range is read back from the WAV, so an offset or length that is off by one shows
            // up as differing data in the comparison.
            stream.seek (p.sourceOffset);
            data = stream.readBlock (p.sourceBytes);
        }

        read.pictures.push_back (testPicture (p.type, p.mimeType, p.description, data));
    }

    return read;
}

class Id3Reading : public testing::TestWithParam<Id3Case> {};
} // namespace

// The walk reads what TagLib reads of the whole tag, field for field and
// picture for picture, and leaves the pictures of plain frames in the file.
TEST_P (Id3Reading, GivesWhatTagLibReadsOfTheWholeTag)
{
    TempFolder dir;
    const auto wav = wavWithTag (dir, render (GetParam().tag));
    const auto expected = readByTagLib (wav);
    size_t leftInFile = 0;
    const auto walked = readByWalk (wav, leftInFile);

    EXPECT_EQ (expected.fields, walked.fields);
    // This ends the test on unequal counts, since the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ (expected.pictures.size(), walked.pictures.size());

    for (size_t i = 0; i < expected.pictures.size(); ++i)
    {
        EXPECT_EQ (expected.pictures[i].type, walked.pictures[i].type) << i;
        EXPECT_EQ (expected.pictures[i].mimeType, walked.pictures[i].mimeType) << i;
        EXPECT_EQ (expected.pictures[i].description, walked.pictures[i].description) << i;
        EXPECT_TRUE (expected.pictures[i].data == walked.pictures[i].data) << "picture " << i << " differs";
    }

    // Equal data alone would also pass if the walk had copied each picture into memory.
    EXPECT_EQ (GetParam().picturesLeftInFile, leftInFile);
}

// The names become parts of test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (Tags, Id3Reading, testing::ValuesIn (id3Cases()),
                          [] (const auto& test) { return std::string (test.param.name); });
