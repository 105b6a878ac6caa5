/*
 * Round trips, damaged inputs and size limits put ZelvoTagCopier to the test, alone and through
 * ZelvoTranscoder and ZelvoWorkerThread. Each case builds a tagged WAV, FLAC or Ogg source in a
 * temporary folder, converts its audio, and has the copier read the source's tags and write them
 * to the output. The copier keeps state between its two calls, so read() has to come before
 * write(). Outputs are then read back into FoundTags and compared with the expected fields,
 * pictures, INFO items and samples. The helpers share file naming by extension, which picks both
 * the converter and the reader.
 */
#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>

#include <sys/resource.h>
#include <csignal>

#include "EngineFakes.h"
#include "TagFixtures.h"
#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/archive/ZelvoZipArchive.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/tags/ZelvoTagCopier.h"

using namespace fixtures;

namespace
{
using Outcome = ZelvoTagCopier::Result::Outcome;

// The name given to the copier, which FLAC and Ogg outputs must show as their one ENCODER value;
// expectTags() compares the two.
const String encoderName = "Zelvo";

// Test texts are UTF-8 byte strings; a bare const char* would be taken as ASCII.
String t (const char* utf8Text)  { return String::fromUTF8 (utf8Text); }

// Every kind of field the copy must keep: the common names, a repeated one,
// text outside ASCII, ReplayGain as it stands, and a name no format knows.
Fields richFields()
{
    // These 14 names hold 15 values, as ARTIST has two. A copy that joined or dropped repeated
    // values would show up there.
    return { { "TITLE", { t ("J\xc3\xb3ga") } },
             { "ARTIST", { t ("Bj\xc3\xb6rk"), t ("\xe6\x9d\xb1\xe4\xba\xac Ensemble") } },
             { "ALBUM", { "Homogenic" } },
             { "DATE", { "1997-09-22" } },
             { "COMMENT", { "first pressing" } },
             { "GENRE", { "Electronic" } },
             { "TRACKNUMBER", { "3/10" } },
             { "COPYRIGHT", { "1997 One Little Label" } },
             { "ENGINEER", { t ("\xe6\x9d\xb1\xe4\xba\xac") } },
             { "REPLAYGAIN_TRACK_GAIN", { "-6.21 dB" } },
             { "REPLAYGAIN_TRACK_PEAK", { "0.988525" } },
             { "REPLAYGAIN_ALBUM_GAIN", { "-7.02 dB" } },
             { "REPLAYGAIN_ALBUM_PEAK", { "1.000000" } },
             { "CATALOGNUMBER", { "TPLP 71" } } };
}

// TagLib 1.13 keeps no empty Vorbis comment value, read or written: a source's
// empty field is given but never expected back.
Fields withEmptyField (Fields fields)
{
    // An array with one empty string, not an empty array: the field is present in the source and
    // has an empty value.
    fields["MOOD"] = StringArray (String());
    return fields;
}

// Takes ENCODER out of the fields so that they can be compared with a source's, and hands its
// value back separately when asked.
Fields withoutEncoder (Fields fields, String* encoder = nullptr)
{
    // Several values are joined, so a foreign encoder kept beside ours reads "another program
    // 1.0|Zelvo" and fails the comparison. Looking the name up adds an empty entry when there is
    // none; the erase below removes it again.
    if (encoder != nullptr)
        *encoder = fields["ENCODER"].joinIntoString ("|");

    fields.erase ("ENCODER");
    return fields;
}

// Fields are compared as one line of text, so a failed expectation prints both sides in a readable
// form.
String fieldsText (const Fields& fields)
{
    return commentLines (fields).replace ("\n", " | ");
}

//==============================================================================
// Sources, made with the reference tools or by hand.
Pcm sourceAudio()  { return noise (2, 20000, 16, 44100); }

// The chunks go after the audio, in the order given. The file is returned so that a test case can
// be written as a single expression.
File wavSource (const File& file, const std::vector<RiffChunk>& chunks)
{
    writeWav (file, sourceAudio());
    appendChunks (file, chunks);
    return file;
}

File flacSource (const File& file, const Fields& fields, const std::vector<TestPicture>& pictures)
{
    const auto wav = file.withFileExtension ("source.wav");
    writeWav (wav, sourceAudio());
    // EXPECT rather than ASSERT here and in the other helpers that return a value: gtest's ASSERT
    // macros return without a value and so compile only in void functions.
    EXPECT_TRUE (run ({ "flac", "-s", "-f", "-o", file.getFullPathName(), wav.getFullPathName() }));
    const auto tags = file.withFileExtension ("tags.txt");
    // Written as UTF-8 without a byte order mark. The line ending is given because JUCE's default
    // is CR LF, which could leave a carriage return at the end of each value.
    tags.replaceWithText (commentLines (fields), false, false, "\n");
    // Without --no-utf8-convert metaflac would convert the text from the locale's character set,
    // and the result would depend on the machine the test runs on.
    EXPECT_TRUE (run ({ "metaflac", "--no-utf8-convert", "--import-tags-from=" + tags.getFullPathName(), file.getFullPathName() }));

    for (auto& p : pictures)
    {
        // The same file serves each picture in turn, so metaflac has to import it before the next
        // round overwrites it.
        const auto data = file.withFileExtension ("picture.bin");
        data.replaceWithData (p.data.getData(), p.data.getSize());
        // The specification is type|MIME type|description|width x height x depth|file. With the
        // MIME type and the 1x1x24 given, metaflac need not find them in the data.
        EXPECT_TRUE (run ({ "metaflac", "--import-picture-from=" + String (p.type) + "|" + p.mimeType + "|"
                                            + p.description + "|1x1x24|" + data.getFullPathName(),
                            file.getFullPathName() }));
    }

    return file;
}

// Ogg has no picture block of its own: each picture becomes a METADATA_BLOCK_PICTURE comment
// holding a FLAC picture block in base64.
File oggSource (const File& file, const Fields& fields, const std::vector<TestPicture>& pictures)
{
    const auto wav = file.withFileExtension ("source.wav");
    writeWav (wav, sourceAudio());
    EXPECT_TRUE (run ({ "oggenc", "-Q", "-o", file.getFullPathName(), wav.getFullPathName() }));
    auto lines = commentLines (fields);

    for (auto& p : pictures)
        lines << "METADATA_BLOCK_PICTURE=" << Base64::toBase64 (pictureBlock (p).getData(), pictureBlock (p).getSize()) << "\n";

    const auto tags = file.withFileExtension ("tags.txt");
    tags.replaceWithText (lines, false, false, "\n");
    // -w replaces the file's comments with those of the text file, and -R takes them as raw UTF-8
    // whatever the locale.
    EXPECT_TRUE (run ({ "vorbiscomment", "-w", "-R", "-c", tags.getFullPathName(), file.getFullPathName() }));
    return file;
}

//==============================================================================
// What independent readers find in an output.
struct FoundTags
{
    // ENCODER is taken out for FLAC and Ogg only. In a WAV it stays among the fields, so one
    // carried over from the source counts as an unexpected field.
    Fields fields;
    std::vector<TestPicture> pictures;
    String encoder;                           // FLAC and Ogg only
    std::map<String, MemoryBlock> info;       // WAV only
    StringArray chunkIds;                     // WAV only
};

// Fields come from one metaflac export. Pictures need two steps each: the text listing gives type,
// MIME type and description, and an export by block number gives the data.
FoundTags flacTags (const File& flac)
{
    FoundTags found;
    String text;
    EXPECT_TRUE (run ({ "metaflac", "--no-utf8-convert", "--export-tags-to=-", flac.getFullPathName() }, &text));
    found.fields = withoutEncoder (parseCommentLines (text), &found.encoder);

    String listing;
    run ({ "metaflac", "--no-utf8-convert", "--list", "--block-type=PICTURE", flac.getFullPathName() }, &listing);
    int block = 0;

    for (auto& line : StringArray::fromLines (listing))
    {
        // A picture block lists two lines that begin with "type:", and the later one wins: "type:
        // 6 (PICTURE)" first sets 6, then "type: 3 (Cover (front))" sets 3. Only the first ": "
        // splits a line, so a description may contain another.
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);

        if (line.startsWith ("METADATA block #"))
        {
            // The number in the heading counts metadata blocks of all types, which is what
            // --block-number expects; the position among the pictures would select the wrong
            // block.
            block = line.fromFirstOccurrenceOf ("#", false, false).getIntValue();
            found.pictures.emplace_back();
            const auto data = flac.withFileExtension ("exported.bin");
            EXPECT_TRUE (run ({ "metaflac", "--block-number=" + String (block),
                                "--export-picture-to=" + data.getFullPathName(), flac.getFullPathName() }));
            // Loaded at once, since the next picture is exported to the same file. The lines that
            // follow in the listing then fill in this last entry.
            data.loadFileAsData (found.pictures.back().data);
        }
        else if (line.trim().startsWith ("type:") && ! found.pictures.empty() && line.contains ("("))
            found.pictures.back().type = value.getIntValue();
        else if (line.trim().startsWith ("MIME type:"))
            found.pictures.back().mimeType = value;
        else if (line.trim().startsWith ("description:"))
            found.pictures.back().description = value;
    }

    return found;
}

// Pictures arrive as ordinary comments here. They are decoded into the picture list and then
// removed from the fields, so that each is compared as a picture and not as a field too.
FoundTags oggTags (const File& ogg)
{
    FoundTags found;
    String text;
    EXPECT_TRUE (run ({ "vorbiscomment", "-l", "-R", ogg.getFullPathName() }, &text));
    found.fields = withoutEncoder (parseCommentLines (text), &found.encoder);

    for (auto& encoded : found.fields["METADATA_BLOCK_PICTURE"])
    {
        MemoryOutputStream block;
        EXPECT_TRUE (Base64::convertFromBase64 (block, encoded));
        found.pictures.push_back (parsePictureBlock (block.getMemoryBlock()));
    }

    // Needed even without pictures: the lookup in the loop above has created an empty entry under
    // this name.
    found.fields.erase ("METADATA_BLOCK_PICTURE");
    return found;
}

FoundTags wavTags (const File& wav)
{
    auto read = readWavTags (wav);
    // The values follow the member order of FoundTags. The encoder stays empty, as expectTags()
    // asks for none in a WAV.
    return { read.id3, read.pictures, {}, read.info, read.chunkIds };
}

FoundTags tagsOf (const File& file)
{
    // Anything that is neither .flac nor .ogg is read as WAV, so an output's extension has to
    // match its content.
    return file.hasFileExtension ("flac") ? flacTags (file)
         : file.hasFileExtension ("ogg")  ? oggTags (file)
                                          : wavTags (file);
}

// The INFO items a WAV output should hold for these fields.
std::map<String, MemoryBlock> expectedInfo (const Fields& fields)
{
    const std::pair<const char*, const char*> items[] = {
        { "INAM", "TITLE" }, { "IART", "ARTIST" }, { "IPRD", "ALBUM" }, { "ICRD", "DATE" }, { "ICMT", "COMMENT" },
        { "IGNR", "GENRE" }, { "ITRK", "TRACKNUMBER" }, { "ICOP", "COPYRIGHT" }, { "IENG", "ENGINEER" }
    };
    std::map<String, MemoryBlock> info;

    // A field that is absent gives no item, and several values share one: the two artists of
    // richFields() become one IART with "; " between them. Fields outside the table, such as
    // CATALOGNUMBER, are expected in the ID3 chunk alone.
    for (auto& [id, field] : items)
        if (fields.count (field) != 0)
            info[id] = utf8 (fields.at (field).joinIntoString ("; "));

    return info;
}

// The full check of one output. A WAV holds its tags twice, so both the ID3 fields and the INFO
// items are compared, along with the chunk sizes; the other formats must name our encoder instead.
void expectTags (const File& output, const Fields& fields, const std::vector<TestPicture>& pictures)
{
    SCOPED_TRACE (output.getFileName().toStdString());
    const auto found = tagsOf (output);
    EXPECT_EQ (fieldsText (fields), fieldsText (found.fields));
    // The count is compared on its own because the next line only says that the lists differ, not
    // by how many.
    EXPECT_EQ (pictures.size(), found.pictures.size());
    EXPECT_TRUE (pictures == found.pictures) << "the pictures differ";

    if (output.hasFileExtension ("wav"))
    {
        EXPECT_TRUE (expectedInfo (fields) == found.info) << "the INFO items differ";
        EXPECT_TRUE (readWavTags (output).riffSizeRight) << "the RIFF size or the chunk sizes are wrong";
    }
    else
        EXPECT_EQ (encoderName, found.encoder);
}

// Returns an empty Pcm when the file can't be read, so that the caller's comparison fails instead
// of the test crashing. An Ogg file must not be passed: whatever isn't FLAC is read as WAV. For
// FLAC a decoded.wav file is left beside the input.
Pcm decoded (const File& file)
{
    if (! file.hasFileExtension ("flac"))
        return readWav (file).value_or (Pcm());

    const auto wav = file.withFileExtension ("decoded.wav");
    EXPECT_TRUE (run ({ "flac", "-s", "-d", "-f", "-o", wav.getFullPathName(), file.getFullPathName() }));
    return readWav (wav).value_or (Pcm());
}

// Makes the source audio afresh for the comparison, which depends on noise() giving the same
// samples on every call. It suits lossless outputs only; a file that has been through Ogg Vorbis
// never matches.
void expectSourceAudio (const File& file)
{
    const auto pcm = decoded (file);
    EXPECT_TRUE (pcm.ints == sourceAudio().ints) << file.getFileName() << ": the samples differ";
}

//==============================================================================
// Tags a finished file as the engine tags an output: on an output file that
// holds the file's bytes and then takes its place.
ZelvoTagCopier::Result tagInPlace (ZelvoTagCopier& copier, const File& target, ZelvoTagCopier::Format format)
{
    MemoryBlock bytes;
    target.loadFileAsData (bytes);
    ZelvoOutputFile file (target);
    EXPECT_TRUE (file.write (bytes.getData(), bytes.getSize())) << file.getError();
    // Writes what the copier's last read() found, so a read() that returned toCopy has to come
    // first. The tags go in before the commit: the target is replaced by a file that already has
    // them.
    const auto result = copier.write (file, format);

    // A damaged output is not committed. With any other outcome, tags left out included, the file
    // must still be able to take its place.
    if (result.outcome != Outcome::targetDamaged)
    {
        EXPECT_EQ (ZelvoOutputFile::Commit::placed, file.commit (ZelvoOutputFile::Replace::allowed)) << file.getError();
    }

    return result;
}

// The two halves of a copy. When read() finds nothing to copy or fails, its result is returned as
// it is and the target is not touched.
ZelvoTagCopier::Result copyTags (ZelvoTagCopier& copier, std::unique_ptr<InputStream> source, ZelvoTagCopier::Format sourceFormat,
                                 const String& sourceName, const File& target, ZelvoTagCopier::Format targetFormat)
{
    const auto found = copier.read (std::move (source), sourceFormat, sourceName);
    return found.outcome == Outcome::toCopy ? tagInPlace (copier, target, targetFormat) : found;
}

// A conversion of one file with its tags kept, as the engine runs it.
struct TagConversion
{
    // The order of the members matters: the transcoder is given references to the settings and the
    // host, so they are declared ahead of it and destroyed after it.
    TempFolder dir, settingsDir;
    std::unique_ptr<ZelvoSettings> settings;
    RecordingHost host;
    std::unique_ptr<ZelvoTranscoder> transcoder;
    // Serves one conversion after another, so nothing found by an earlier read() may turn up in a
    // later write().
    ZelvoTagCopier copier { encoderName };

    // The format is what a WAV source is encoded to; FLAC and Ogg sources become WAV whatever it
    // says. A test may change it later through the settings.
    explicit TagConversion (const String& encodeFormat = "flac")
    {
        settings = settingsWith (settingsDir, values ({ { "defaultEncodeFormat", encodeFormat } }));
        transcoder = std::make_unique<ZelvoTranscoder> (*settings, host);
    }

    static ZelvoTagCopier::Format formatOf (const File& f)
    {
        return f.hasFileExtension ("flac") ? ZelvoTagCopier::Format::flac
             : f.hasFileExtension ("ogg")  ? ZelvoTagCopier::Format::ogg
                                           : ZelvoTagCopier::Format::wav;
    }

    // Converts the audio first and copies the tags afterwards as a separate step, so that a test
    // sees the copier's own result.
    ZelvoTagCopier::Result convert (const File& source, const File& target)
    {
        const auto kind = source.hasFileExtension ("flac") ? StreamConversion::flacToWav
                        : source.hasFileExtension ("ogg")  ? StreamConversion::oggToWav
                                                           : StreamConversion::wavToTarget;
        FileInputStream in (source);
        // No source of tags is passed here, in contrast to the tests that run the whole conversion
        // in one call; copyTags() below does that part.
        const auto converted = transcoder->convertToFile (in, target, kind, ZelvoOutputFile::Replace::allowed);
        EXPECT_TRUE (converted.isCompleted()) << converted.reason;
        // The tags are read from a new stream, since the conversion has already read through the
        // first one.
        return copyTags (copier, source.createInputStream(), formatOf (source), source.getFileName(), target, formatOf (target));
    }
};
} // namespace

//==============================================================================
struct RoundTrip
{
    const char* name;
    // Builds the source in the folder of the running test, so that no two cases share a file.
    std::function<File (const TempFolder&)> source;
    const char* via;        // the extension of the first output
    // Both outputs must hold these fields. They can differ from what the source was given: empty
    // values and a foreign ENCODER are missing here.
    Fields expected;
    std::vector<TestPicture> pictures;
};

// gtest finds this by name and prints the case's name with a failure, instead of the bytes of the
// struct.
void PrintTo (const RoundTrip& trip, std::ostream* os)  { *os << trip.name; }

class TagRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Each output is read by the reference tools (FLAC, Ogg) or by a chunk walk of
// the test's own (WAV), never by the library that wrote it.
TEST_P (TagRoundTrip, KeepsEveryFieldAndPicture)
{
    const auto& trip = GetParam();
    TagConversion c;
    const auto source = trip.source (c.dir);
    // The setting counts only for the leg that starts from a WAV. With via "flac" that is the
    // first leg; with via "wav" it is the way back, so in.ogg sets "ogg" and the second output is
    // back.ogg.
    c.settings->setEncodeFormat (String (trip.via) == "wav" ? source.getFileExtension().substring (1) : trip.via);
    const auto back = c.dir / ("back." + source.getFileExtension().substring (1));
    const auto middle = c.dir / (String ("middle.") + trip.via);

    EXPECT_EQ (Outcome::copied, c.convert (source, middle).outcome);
    expectTags (middle, trip.expected, trip.pictures);
    // The second leg reads what the copier itself wrote, so a tag that survives in a form the
    // copier can't read again fails here.
    EXPECT_EQ (Outcome::copied, c.convert (middle, back).outcome);
    expectTags (back, trip.expected, trip.pictures);

    // Ogg Vorbis is lossy, so samples are compared only when the source and both outputs are WAV
    // or FLAC.
    if (! source.hasFileExtension ("ogg"))
    {
        expectSourceAudio (middle);
        expectSourceAudio (back);
    }
}

namespace
{
// INFO text in UTF-8, in Latin-1, a program name that is no tag, and IPRT for the track.
const std::vector<std::pair<String, MemoryBlock>> infoItems = {
    { "INAM", utf8 (t ("J\xc3\xb3ga")) }, { "IART", MemoryBlock ("Bj\xf6rk", 5) }, { "IPRD", utf8 (t ("\xe6\x9d\xb1\xe4\xba\xac")) },
    { "ICRD", utf8 ("1997") }, { "ICMT", utf8 ("first pressing") }, { "IGNR", utf8 ("Electronic") },
    { "IPRT", utf8 ("3") }, { "ICOP", utf8 ("1997 One Little Label") }, { "IENG", utf8 ("Markus") },
    { "ISFT", utf8 ("Some Editor 2.1") }
};

// What infoItems has to be read as. The lone byte F6 in IART is not valid UTF-8 and becomes the ö
// of Latin-1, IPRT gives TRACKNUMBER, and ISFT leaves no field.
const Fields infoFields = {
    { "TITLE", { t ("J\xc3\xb3ga") } }, { "ARTIST", { t ("Bj\xc3\xb6rk") } }, { "ALBUM", { t ("\xe6\x9d\xb1\xe4\xba\xac") } },
    { "DATE", { "1997" } }, { "COMMENT", { "first pressing" } }, { "GENRE", { "Electronic" } },
    { "TRACKNUMBER", { "3" } }, { "COPYRIGHT", { "1997 One Little Label" } }, { "ENGINEER", { "Markus" } }
};

// Differs from infoFields in two ways: another title, and a second artist after the one that both
// hold.
Fields disagreeingId3()
{
    return { { "TITLE", { "ID3 title" } }, { "ARTIST", { t ("Bj\xc3\xb6rk"), t ("\xe6\x9d\xb1\xe4\xba\xac") } } };
}

// ID3 wins name by name and its values replace those of INFO, they are not added to them. TITLE
// and ARTIST come from ID3 here, and the other seven fields stay as INFO has them.
Fields mergedInfoAndId3()
{
    auto merged = infoFields;

    for (auto& [name, values] : disagreeingId3())
        merged[name] = values;

    return merged;
}

const TestPicture cover = picture (1 << 20);

// An ENCODER left by another program describes the source file, not the output, so the expected
// fields of these cases leave it out.
Fields withForeignEncoder (Fields fields)
{
    fields["ENCODER"] = StringArray ("another program 1.0");
    return fields;
}

// More fields than the copier gives TagLib at once, one name's values running
// across the end of a batch.
Fields thousandsOfFields()
{
    // Comes to 10014 names and 10115 values. The numbers are padded to five digits so that the
    // names sort in numerical order.
    auto fields = richFields();

    for (int i = 0; i < 10000; ++i)
        fields["F" + String (i).paddedLeft ('0', 5)] = StringArray (String (i));

    // F04050 ends up with 101 values, "4050" and then "value 0" to "value 99", whose order has to
    // survive the copy.
    for (int i = 0; i < 100; ++i)
        fields["F04050"].add ("value " + String (i));

    return fields;
}
} // namespace

// WAV sources go by way of FLAC, FLAC and Ogg sources by way of WAV. The last argument names the
// tests after the cases, so each name must be unique and hold only characters that gtest allows in
// a test name.
INSTANTIATE_TEST_SUITE_P (
    Tags, TagRoundTrip,
    testing::Values (
        RoundTrip { "WavInfoOnly", [] (const TempFolder& d) { return wavSource (d / "in.wav", { infoChunk (infoItems) }); },
                    "flac", infoFields, {} },
        RoundTrip { "WavId3Only",
                    [] (const TempFolder& d) { return wavSource (d / "in.wav", { id3Chunk (withEmptyField (richFields()), { cover }) }); },
                    "flac", richFields(), { cover } },
        RoundTrip { "WavInfoAndId3Disagreeing",
                    [] (const TempFolder& d)
                    { return wavSource (d / "in.wav", { infoChunk (infoItems), id3Chunk (disagreeingId3()) }); },
                    "flac", mergedInfoAndId3(), {} },
        RoundTrip { "Flac",
                    [] (const TempFolder& d)
                    { return flacSource (d / "in.flac", withForeignEncoder (withEmptyField (richFields())), { cover }); },
                    "wav", richFields(), { cover } },
        RoundTrip { "FlacThousandsOfFields",
                    [] (const TempFolder& d) { return flacSource (d / "in.flac", thousandsOfFields(), { cover }); },
                    "wav", thousandsOfFields(), { cover } },
        RoundTrip { "Ogg",
                    [] (const TempFolder& d)
                    { return oggSource (d / "in.ogg", withForeignEncoder (withEmptyField (richFields())), { cover }); },
                    "wav", richFields(), { cover } }),
    [] (const auto& test) { return std::string (test.param.name); });

namespace
{
// The frames of the ID3 tag in a WAV file's `id3 ` chunk, by a walk of the test's own.
MemoryBlock id3FramesOf (const File& wav)
{
    // Walks the RIFF chunks without TagLib and returns what follows the ID3 header, or an empty
    // block if there is no such chunk, which then fails the comparison with the expected frames.
    MemoryBlock bytes;
    wav.loadFileAsData (bytes);
    const auto* data = static_cast<const uint8*> (bytes.getData());
    const size_t riffHeaderBytes = 12, chunkHeaderBytes = 8, id3HeaderBytes = 10;

    for (size_t at = riffHeaderBytes; at + chunkHeaderBytes <= bytes.getSize();)
    {
        const auto size = (size_t) ByteOrder::littleEndianInt (data + at + 4);
        const auto* body = data + at + chunkHeaderBytes;

        // The case is ignored because the identifier is found in both spellings; the copier's own
        // outputs have "ID3 ".
        if (String::fromUTF8 ((const char*) data + at, 4).equalsIgnoreCase ("id3 "))
        {
            // The size in an ID3 header uses seven bits of each byte, so the bytes 00 00 02 01
            // mean 2 * 128 + 1 = 257. It leaves out the ten header bytes but counts padding, so
            // the comparison also fails if padding was written.
            const auto tagSize = (size_t) ((body[6] << 21) | (body[7] << 14) | (body[8] << 7) | body[9]);
            return MemoryBlock (body + id3HeaderBytes, tagSize);
        }

        // A chunk of odd size is followed by a pad byte that its size doesn't count: 1001 bytes of
        // data move the walk on by 8 + 1001 + 1 = 1010.
        at += chunkHeaderBytes + size + (size & 1);
    }

    return {};
}

// The frames TagLib renders of all of these fields in one tag.
MemoryBlock id3FramesOfOneTag (const Fields& fields)
{
    TagLib::PropertyMap map;

    // Each value is appended under its name, which keeps repeated values in order. The encoding is
    // named because TagLib takes a plain char string as Latin-1 by default.
    for (auto& [name, values] : fields)
        for (auto& value : values)
            map[name.toRawUTF8()].append (TagLib::String (value.toRawUTF8(), TagLib::String::UTF8));

    TagLib::ID3v2::Tag tag;
    tag.setProperties (map);
    MemoryBlock frames;
    const unsigned int frameHeaderBytes = 10;

    // Frames are rendered one at a time to get their bytes without a tag header or padding. One no
    // longer than its ten-byte header carries nothing and is skipped.
    for (const auto* frame : tag.frameList())
        if (const auto rendered = frame->render(); rendered.size() > frameHeaderBytes)
            frames.append (rendered.data(), rendered.size());

    return frames;
}
} // namespace

// A source's fields become ID3 frames a batch at a time: together, byte for
// byte, they are the frames TagLib makes of all of them at once, the frames of
// involved people (ENGINEER) ahead of the rest as TagLib puts them.
TEST (TagCopier, WritesTheId3FramesOfThousandsOfFieldsAsOneTagHoldsThem)
{
    TagConversion c;
    const auto source = flacSource (c.dir / "in.flac", thousandsOfFields(), {});

    ASSERT_EQ (Outcome::copied, c.convert (source, c.dir / "out.wav").outcome);
    const auto written = id3FramesOf (c.dir / "out.wav");
    const auto expected = id3FramesOfOneTag (thousandsOfFields());
    // Sizes come first, as they tell a missing or extra frame from a changed one; the comparison
    // below only says that something differs.
    EXPECT_EQ (expected.getSize(), written.getSize());
    EXPECT_TRUE (expected == written) << "the frames differ";
}

//==============================================================================
TEST (TagCopier, AnUntaggedSourceLeavesTheOutputAsWritten)
{
    TagConversion c;
    writeWav (c.dir / "in.wav", sourceAudio());
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (c.dir / "in.flac").getFullPathName(), (c.dir / "in.wav").getFullPathName() }));
    FileInputStream in (c.dir / "in.flac");
    ASSERT_TRUE (c.transcoder->convertToFile (in, c.dir / "out.wav", StreamConversion::flacToWav,
                                                ZelvoOutputFile::Replace::allowed).isCompleted());
    // Taken between the conversion and the copy, so that the hash covers exactly what the
    // transcoder wrote.
    const auto written = sha256Of (c.dir / "out.wav");

    const auto result = copyTags (c.copier, (c.dir / "in.flac").createInputStream(), ZelvoTagCopier::Format::flac, "in.flac",
                                       c.dir / "out.wav", ZelvoTagCopier::Format::wav);

    EXPECT_EQ (Outcome::nothingToCopy, result.outcome);
    EXPECT_EQ (written, sha256Of (c.dir / "out.wav"));
    // The chunks of a WAV as the transcoder leaves it. No tag chunk may follow the data, not even
    // an empty one.
    EXPECT_EQ (StringArray ({ "JUNK", "fmt ", "data" }), wavTags (c.dir / "out.wav").chunkIds);
}

// TagLib reads an archive entry through our stream adapter, a block at a time,
// seeking back and forth in a deflated stream.
TEST (TagCopier, ReadsTheTagsOfAnArchiveEntry)
{
    TagConversion c;
    const auto source = flacSource (c.dir / "in.flac", richFields(), { cover });
    writeZip (c.dir / "album.zip", { entryFromFile ("in.flac", source) });
    auto zip = ZelvoZipArchive::open (c.dir / "album.zip");
    ASSERT_EQ (ZelvoZipArchive::Opening::opened, zip.kind);
    const auto stored = zip.archive->getEntry (0);
    // The entry is opened twice: this stream is used up by the audio conversion, and the copier
    // gets one of its own further down.
    auto entry = zip.archive->openEntry (stored);
    ASSERT_NE (nullptr, entry);
    ASSERT_TRUE (c.transcoder->convertStream (*entry, c.dir / "out.wav", StreamConversion::flacToWav,
                                                ZelvoOutputFile::Replace::allowed).isCompleted());

    const auto result = copyTags (c.copier, zip.archive->openEntry (stored), ZelvoTagCopier::Format::flac,
                                       "album.zip: in.flac", c.dir / "out.wav", ZelvoTagCopier::Format::wav);

    EXPECT_EQ (Outcome::copied, result.outcome);
    expectTags (c.dir / "out.wav", richFields(), { cover });
    expectSourceAudio (c.dir / "out.wav");
}

// A data chunk of an odd size is followed by a pad byte before the tag chunks:
// without it every reader would look for them one byte early.
TEST (TagCopier, TagsAWavWhoseAudioEndsOnAnOddByte)
{
    TagConversion c;
    const auto source = flacSource (c.dir / "in.flac", richFields(), { cover });
    const auto target = c.dir / "out.wav";
    // One channel of 1001 samples at 8 bits makes 1001 bytes of audio.
    const auto oddAudio = noise (1, 1001, 8, 8000);
    writeWav (target, oddAudio);
    // Makes sure of the starting point: writeWav() has added no pad byte, so the copier has to do
    // it.
    ASSERT_EQ (1, target.getSize() % 2);

    const auto result = copyTags (c.copier, source.createInputStream(), ZelvoTagCopier::Format::flac, "in.flac",
                                       target, ZelvoTagCopier::Format::wav);

    EXPECT_EQ (Outcome::copied, result.outcome);
    // There is no JUNK chunk here because writeWav() made this target, not the transcoder. An ID3
    // chunk one byte off would be missing from the list or misread.
    EXPECT_EQ (StringArray ({ "fmt ", "data", "ID3 ", "LIST" }), wavTags (target).chunkIds);
    expectTags (target, richFields(), { cover });
    EXPECT_TRUE (readWav (target).value_or (Pcm()).ints == oddAudio.ints) << "the samples differ";
}

// The room left ahead of the audio takes the tags: the file keeps its size,
// so its audio was not moved, and stays valid and exact.
TEST (TagCopier, TagsAFlacTargetInPlaceWhenItHasRoom)
{
    TagConversion c;
    const auto source = wavSource (c.dir / "in.wav", { id3Chunk (richFields(), { cover }) });
    // The copier has to know the tags before the FLAC is encoded: keepFlacRoom() is called on it
    // while the file is being made, and tagInPlace() later writes what this read() found.
    ASSERT_EQ (Outcome::toCopy, c.copier.read (source.createInputStream(), ZelvoTagCopier::Format::wav, "in.wav").outcome);
    const auto target = c.dir / "out.flac";
    {
        // The inner scope ends the writer, and with it the FLAC file, before the size is taken.
        // The file stream is declared first so that it outlives the writer, which owns the stream
        // wrapped around it.
        FileOutputStream file (target);
        std::unique_ptr<AudioFormatReader> reader (WavAudioFormat().createReaderFor (source.createInputStream().release(), true));
        std::unique_ptr<AudioFormatWriter> writer (FlacAudioFormat().createWriterFor (
            c.copier.keepFlacRoom (file).release(), reader->sampleRate, reader->numChannels,
            (int) reader->bitsPerSample, {}, 0));
        // A length of -1 means up to the end of the reader.
        ASSERT_TRUE (writer->writeFromAudioReader (*reader, 0, -1));
    }
    const auto untagged = target.getSize();

    EXPECT_EQ (Outcome::copied, tagInPlace (c.copier, target, ZelvoTagCopier::Format::flac).outcome);

    EXPECT_EQ (untagged, target.getSize());
    // flac -t decodes the whole file and checks it against the stored checksums, so damage to the
    // audio next to the rewritten metadata would be noticed.
    EXPECT_TRUE (run ({ "flac", "-s", "-t", target.getFullPathName() }));
    expectTags (target, richFields(), { cover });
    expectSourceAudio (target);
}

//==============================================================================
namespace
{
// Patches a FLAC file's metadata: `patch` gets the type and body of each block.
void patchFlacBlocks (const File& flac, const std::function<void (int type, uint8* body, size_t size)>& patch)
{
    // Changes bytes in place and writes the file back at the same length. A patch can falsify
    // fields inside a block but cannot resize it, so the blocks after it are still found.
    MemoryBlock data;
    flac.loadFileAsData (data);
    auto* p = static_cast<uint8*> (data.getData());

    // Starts after the four bytes "fLaC". A block header has the last-block flag in its top bit,
    // the type in the other seven bits and a 24-bit big-endian size: 84 00 01 00 is a last block
    // of type 4 with 256 bytes.
    for (size_t pos = 4; pos + 4 <= data.getSize();)
    {
        const auto last = (p[pos] & 0x80) != 0;
        const auto size = ((size_t) p[pos + 1] << 16) | ((size_t) p[pos + 2] << 8) | p[pos + 3];
        patch (p[pos] & 0x7f, p + pos + 4, size);
        pos += 4 + size;

        // Audio frames follow the last block and would be misread as block headers.
        if (last)
            break;
    }

    flac.replaceWithData (data.getData(), data.getSize());
}

void putBE32 (uint8* p, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8) (v >> (24 - 8 * i));
}

// 4294967295, one short of 4 GiB. It has the same bytes in either byte order, so it fits both the
// big-endian picture length and the little-endian comment count.
const uint32 allOnes = 0xffffffff;

File infoItemPastItsChunk (const TempFolder& d)
{
    auto info = infoChunk ({ { "INAM", utf8 ("kept") }, { "IART", utf8 ("cut") } });
    auto* body = static_cast<uint8*> (info.body.getData());
    const uint32 tooLong = 1000;
    // The offset passes "INFO" (4), the whole INAM item (8 + 6) and the identifier IART (4), which
    // is 22. Only that size is changed, so INAM ahead of it can still be read.
    memcpy (body + 4 + 8 + 6 + 4, &tooLong, 4);   // IART's size; INAM's item is 8 + 6 bytes
    return wavSource (d / "in.wav", { info });
}

File truncatedInfoChunk (const TempFolder& d)
{
    auto info = infoChunk ({ { "INAM", utf8 ("a title that the file cuts short") } });
    // The chunk claims 4000 bytes more than the file holds. No field is expected from it, not even
    // the title that lies within the file.
    info.declaredSize = (int64) info.body.getSize() + 4000;
    return wavSource (d / "in.wav", { info });
}

File id3FramePastItsEnd (const TempFolder& d)
{
    // The frame with the false size comes second, so that the title ahead of it shows that reading
    // gets as far as the damage.
    auto past = textFrame ("TPE1", { "artist" });
    past.declaredSize = 100000;
    return wavSource (d / "in.wav", { id3ChunkOf ({ textFrame ("TIT2", { "kept" }), past }) });
}

File id3UnsynchronisedFrame (const TempFolder& d)
{
    // The literal is split because "\x03a" would be read as a single escape. Unsynchronised data
    // would have a zero byte between FF and E0, so the frame contradicts its own flag. The title
    // is lost and the artist after it is kept.
    Id3Frame frame { "TIT2", MemoryBlock ("\x03" "a\xff\xe0" "b", 5), 0x0002 };   // unsynchronised, yet holding a false sync
    return wavSource (d / "in.wav", { id3ChunkOf ({ frame, textFrame ("TPE1", { "artist" }) }) });
}

File id3CompressedFrame (const TempFolder& d)
{
    // The length is given as 21, 4 bytes of length and 17 of text, because the literal contains
    // zero bytes. The seven-bit length 00 00 10 00 announces 2048 bytes that no decompression can
    // deliver.
    Id3Frame frame { "TIT2", MemoryBlock ("\x00\x00\x10\x00garbage, not zlib", 21), 0x0009 };   // compressed, with a length
    return wavSource (d / "in.wav", { id3ChunkOf ({ frame, textFrame ("TPE1", { "artist" }) }) });
}

File flacPictureOf4GiB (const TempFolder& d)
{
    const auto flac = flacSource (d / "in.flac", { { "TITLE", { "kept" } } }, { picture (100) });
    patchFlacBlocks (flac, [] (int type, uint8* body, size_t)
    {
        const int pictureType = 6;

        if (type != pictureType)
            return;

        // A picture block starts with its type and the length of the MIME type, four bytes each,
        // and then the MIME type. "image/png" has nine bytes, which puts the description's length
        // at 8 + 9 = 17.
        const auto mime = ((size_t) body[4] << 24 | (size_t) body[5] << 16 | (size_t) body[6] << 8 | body[7]);
        auto* desc = body + 8 + mime;
        const auto descSize = ((size_t) desc[0] << 24 | (size_t) desc[1] << 16 | (size_t) desc[2] << 8 | desc[3]);
        // Past the description come width, height, depth and colour count, 16 bytes in all, and
        // then the length of the data, which is what gets overwritten.
        putBE32 (desc + 4 + descSize + 16, allOnes);
    });
    return flac;
}

File vorbisCommentCountOfAllOnes (const TempFolder& d)
{
    const auto flac = flacSource (d / "in.flac", { { "TITLE", { "t" } }, { "ARTIST", { "a" } } }, {});
    patchFlacBlocks (flac, [] (int type, uint8* body, size_t)
    {
        const int vorbisCommentType = 4;

        if (type != vorbisCommentType)
            return;

        // The block begins with the length of the vendor string and the string itself; the number
        // of comments follows. Vorbis comments store numbers in little-endian order, unlike the
        // rest of FLAC's metadata.
        uint32 vendorSize;
        memcpy (&vendorSize, body, 4);
        memcpy (body + 4 + vendorSize, &allOnes, 4);
    });
    return flac;
}
} // namespace

struct DamagedSource
{
    const char* name;
    std::function<File (const TempFolder&)> make;
    Fields survivors;   // what TagLib still reads
};

void PrintTo (const DamagedSource& source, std::ostream* os)  { *os << source.name; }

class TagDamage : public testing::TestWithParam<DamagedSource> {};

// A damaged tag is left out, what TagLib still reads is carried, the copy
// says what it carried; the audio converts exactly.
TEST_P (TagDamage, IsSkippedAndTheAudioConverts)
{
    TagConversion c;
    // Set up before the conversion so that the log lines of the copy are caught.
    LogCapture log;
    const auto source = GetParam().make (c.dir);
    // The target is always of the other kind, so the damaged tag has to be parsed and written anew
    // in another format.
    const auto target = c.dir / (source.hasFileExtension ("wav") ? "out.flac" : "out.wav");

    const auto result = c.convert (source, target);

    expectSourceAudio (target);
    EXPECT_NE (Outcome::targetUnwritable, result.outcome);
    EXPECT_TRUE (log.snapshot().joinIntoString ("\n").contains ("tags: ")) << "no log line";
    // Compares the fields only. What becomes of a damaged picture is checked in the TagsLeftOut
    // cases.
    EXPECT_EQ (fieldsText (GetParam().survivors), fieldsText (tagsOf (target).fields));
}

// An empty list of survivors means that the output must have no field at all, while its audio
// still has to be exact.
INSTANTIATE_TEST_SUITE_P (Tags, TagDamage,
                          testing::Values (DamagedSource { "TruncatedInfoChunk", truncatedInfoChunk, {} },
                                           DamagedSource { "InfoItemPastItsChunk", infoItemPastItsChunk, { { "TITLE", { "kept" } } } },
                                           DamagedSource { "Id3FramePastItsEnd", id3FramePastItsEnd, { { "TITLE", { "kept" } } } },
                                           DamagedSource { "Id3UnsynchronisedFrame", id3UnsynchronisedFrame, { { "ARTIST", { "artist" } } } },
                                           DamagedSource { "Id3CompressedFrame", id3CompressedFrame, { { "ARTIST", { "artist" } } } },
                                           DamagedSource { "FlacPictureOf4GiB", flacPictureOf4GiB, { { "TITLE", { "kept" } } } },
                                           DamagedSource { "VorbisCommentCountOfAllOnes", vorbisCommentCountOfAllOnes, {} }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
namespace
{
using Why = ZelvoTagCopier::Result::LeftOut::Why;

const size_t mib = 1 << 20;
// 16777215, the largest size that the 24 bits of a FLAC block header can express.
const size_t flacBlockBytes = 0xffffff;
// A PICTURE block without its data: eight numbers and lengths, "image/png", a 4-byte description.
const size_t pictureBlockWithoutData = 8 * 4 + 9 + 4;

// Runs `write` as on a disk with room for `bytes` of a file: a write past them fails.
void withFileSizeLimit (rlim_t bytes, const std::function<void()>& write)
{
    // Without a limit the process settings are left alone.
    if (bytes == RLIM_INFINITY)
        return write();

    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write merely fails, as it would on a full disk.
    auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered: an unprivileged process can raise that again, but not the
    // hard one. The limit holds for each file the whole process writes until it is restored, not
    // for their total.
    small.rlim_cur = bytes;
    setrlimit (RLIMIT_FSIZE, &small);
    write();
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);
}

// The bytes of the WAV output of the source's audio alone.
rlim_t untaggedWavBytes()  { return (rlim_t) (44 + sourceAudio().frames() * 4); }

// Each picture has a description of its own, "Picture 0" and so on, so the comparison shows which
// ones were carried and in what order.
std::vector<TestPicture> pictures (int count, size_t bytes)
{
    std::vector<TestPicture> all;

    for (int i = 0; i < count; ++i)
        all.push_back (picture (bytes, "Picture " + String (i)));

    return all;
}
} // namespace

// One way a tag goes missing: from this source to this target, with these limits.
struct MissingTag
{
    const char* name;
    std::function<File (const TempFolder&)> source;
    const char* target;
    Why why;
    // Has to match exactly: a tag lost along with the one left out fails the case, as does one
    // carried against the limit.
    Fields carried;                          // what the target still holds
    std::vector<TestPicture> picturesCarried;
    ZelvoTagCopier::Limits limits {};
    rlim_t fileSizeLimit = RLIM_INFINITY;   // while the tags are written
};

void PrintTo (const MissingTag& m, std::ostream* os)  { *os << m.name; }

class TagsLeftOut : public testing::TestWithParam<MissingTag> {};

// Each tag that can't be carried is left out, and only it: the result names it
// with its reason, the rest is carried, and the target stays sound.
TEST_P (TagsLeftOut, AreNamedWithTheirReasonAndTheRestIsCarried)
{
    const auto& m = GetParam();
    TagConversion c;
    // A copier with the limits of the case takes the place of the one in TagConversion, which has
    // the defaults.
    ZelvoTagCopier copier (encoderName, m.limits);
    const auto source = m.source (c.dir);
    const auto target = c.dir / (String ("out.") + m.target);
    FileInputStream in (source);
    const auto kind = source.hasFileExtension ("flac") ? StreamConversion::flacToWav
                    : source.hasFileExtension ("ogg")  ? StreamConversion::oggToWav
                                                       : StreamConversion::wavToTarget;
    // Converted without tags and before the file size limit applies, so that the limit can only
    // affect the tagging.
    ASSERT_TRUE (c.transcoder->convertToFile (in, target, kind, ZelvoOutputFile::Replace::allowed).isCompleted());
    ASSERT_EQ (Outcome::toCopy, copier.read (source.createInputStream(), TagConversion::formatOf (source), "in").outcome);

    ZelvoTagCopier::Result result;
    // The limit also covers the copy of the target's own bytes that tagInPlace() writes first, so
    // it must leave room for the audio.
    withFileSizeLimit (m.fileSizeLimit, [&] { result = tagInPlace (copier, target, TagConversion::formatOf (target)); });

    EXPECT_NE (Outcome::targetDamaged, result.outcome);
    EXPECT_FALSE (result.carriedAll());
    EXPECT_TRUE (result.leftOutAny (m.why)) << result.leftOutText();
    EXPECT_TRUE (result.leftOutText().isNotEmpty());
    const auto found = tagsOf (target);
    EXPECT_EQ (fieldsText (m.carried), fieldsText (found.fields));
    // Compared as a whole, so the order and the bytes of the carried pictures count as well as
    // their number.
    EXPECT_TRUE (m.picturesCarried == found.pictures) << found.pictures.size() << " pictures carried";

    if (target.hasFileExtension ("flac"))
        EXPECT_TRUE (run ({ "flac", "-s", "-t", target.getFullPathName() }));
    else
        EXPECT_TRUE (readWavTags (target).riffSizeRight);

    if (! source.hasFileExtension ("ogg"))
        expectSourceAudio (target);
}

// The numbers of the limit cases: of three 1 MiB pictures two fit an ID3 size of 2.5 MiB; of five
// with 15 MiB each, four (60 MiB) must pass the default cap and the fifth (75 MiB) must not; of
// two with 1 MiB, one fits a cap of 1.5 MiB. A WAV without room for its tags loses them all, the
// short title included.
INSTANTIATE_TEST_SUITE_P (
    Tags, TagsLeftOut,
    testing::Values (
        // One FLAC block holds 16 MiB - 1: a picture one byte over is left out, one that just fits is carried.
        MissingTag { "PictureTooLargeForAFlacBlock",
                     [] (const TempFolder& d)
                     {
                         // 16777215 less the 45 bytes around the data leaves 16777170 for the
                         // picture. Both descriptions must stay four bytes long for this to hold.
                         // The one that is too large comes first, so the next has to be carried
                         // after a refusal.
                         return wavSource (d / "in.wav", { id3Chunk ({ { "TITLE", { "t" } } },
                                                                     { picture (flacBlockBytes - pictureBlockWithoutData + 1, "Over"),
                                                                       picture (flacBlockBytes - pictureBlockWithoutData, "Fits") }) });
                     },
                     "flac", Why::tooLargeForTarget, { { "TITLE", { "t" } } },
                     { picture (flacBlockBytes - pictureBlockWithoutData, "Fits") } },
        MissingTag { "FieldTooLargeForAFlacBlock",
                     [] (const TempFolder& d)
                     {
                         // 17 MiB are 17825792 bytes, more than the 16777215 of a block. The title
                         // has to get into the same comment block without this field.
                         return wavSource (d / "in.wav", { id3Chunk ({ { "TITLE", { "t" } },
                                                                       { "COMMENT", { String::repeatedString ("x", 17 * mib) } } }) });
                     },
                     "flac", Why::tooLargeForTarget, { { "TITLE", { "t" } } }, {} },
        // 256 MiB of pictures are past the cap on one file's tags: a smaller ID3 size stands in.
        MissingTag { "PicturePastTheId3TagSize",
                     [] (const TempFolder& d) { return flacSource (d / "in.flac", { { "TITLE", { "t" } } }, pictures (3, mib)); },
                     "wav", Why::tooLargeForTarget, { { "TITLE", { "t" } } }, pictures (2, mib),
                     { 64 * mib, 5 * mib / 2 } },
        MissingTag { "PicturesPastTheCapOnOneFile",
                     [] (const TempFolder& d) { return flacSource (d / "in.flac", { { "TITLE", { "t" } } }, pictures (5, 15 * mib)); },
                     "wav", Why::pastFileCap, { { "TITLE", { "t" } } }, pictures (4, 15 * mib) },
        MissingTag { "PicturesPastASmallerCapOnAnOggSource",
                     [] (const TempFolder& d) { return oggSource (d / "in.ogg", { { "TITLE", { "t" } } }, pictures (2, mib)); },
                     "wav", Why::pastFileCap, { { "TITLE", { "t" } } }, pictures (1, mib), { 3 * mib / 2 } },
        MissingTag { "ListChunkTagLibCantRead", infoItemPastItsChunk, "flac", Why::unreadable, { { "TITLE", { "kept" } } }, {} },
        MissingTag { "DamagedFlacPictureBlock", flacPictureOf4GiB, "wav", Why::unreadable, { { "TITLE", { "kept" } } }, {} },
        MissingTag { "WavWithoutRoomForItsTags",
                     [] (const TempFolder& d) { return flacSource (d / "in.flac", { { "TITLE", { "t" } } }, pictures (1, mib)); },
                     "wav", Why::notWritten, {}, {}, {}, untaggedWavBytes() + 64 * 1024 }),
    [] (const auto& test) { return std::string (test.param.name); });

// Vorbis comments take a picture of any size, base64 in METADATA_BLOCK_PICTURE,
// and ID3 one of up to 256 MiB: one past a FLAC block's 16 MiB goes to Ogg and back to WAV.
TEST (TagsLeftOut, NoneOnTheWayThroughOggWhenAPictureIsPastAFlacBlock)
{
    TagConversion c ("ogg");
    const auto large = picture (17 * mib, "Large");
    const auto source = wavSource (c.dir / "in.wav", { id3Chunk ({ { "TITLE", { "t" } } }, { large }) });

    // In base64 the picture grows by a third, to about 22.7 MiB in a single comment.
    const auto toOgg = c.convert (source, c.dir / "out.ogg");
    const auto back = c.convert (c.dir / "out.ogg", c.dir / "back.wav");

    for (auto& [result, output] : { std::pair (toOgg, c.dir / "out.ogg"), std::pair (back, c.dir / "back.wav") })
    {
        EXPECT_EQ (Outcome::copied, result.outcome);
        EXPECT_TRUE (result.carriedAll()) << result.leftOutText();
        expectTags (output, { { "TITLE", { "t" } } }, { large });
    }
}

// Through the conversion: a 17 MiB field can't go into a FLAC comment block, whose
// length has 24 bits. It is left out, the FLAC is sound, and the result says so.
TEST (TagsLeftOut, AFieldPastAFlacBlockLeavesASoundFlacAndIsReported)
{
    TempFolder dir;
    ZelvoFixedSettings settings;
    settings.keepTags = true;
    settings.encodeFormat = "flac";
    RecordingHost host;
    ZelvoTranscoder transcoder (settings, host);
    const auto source = wavSource (dir / "in.wav", { id3Chunk ({ { "TITLE", { "t" } },
                                                                 { "COMMENT", { String::repeatedString ("x", 17 * mib) } } }) });
    const auto target = dir / "in.flac";

    FileInputStream in (source);
    // The braces pass a function that opens the source a second time, for the tags, and the name
    // to report it by. The source is captured by value, so the function doesn't depend on this
    // scope. Replacing can be refused since the folder holds no in.flac yet.
    const auto result = transcoder.convertToFile (in, target, StreamConversion::wavToTarget, ZelvoOutputFile::Replace::refused,
                                                  { [source] { return source.createInputStream(); }, "in.wav" });

    // Tags left out make an outcome of their own that still counts as completed: the audio is
    // there in full.
    EXPECT_EQ (ZelvoResult::Outcome::completedTagsLeftOut, result.outcome);
    EXPECT_TRUE (result.isCompleted());
    EXPECT_TRUE (result.reason.startsWith ("converted, not all tags carried: the field COMMENT")) << result.reason;
    EXPECT_TRUE (run ({ "flac", "-s", "-t", target.getFullPathName() }));
    EXPECT_TRUE (run ({ "metaflac", "--list", target.getFullPathName() }));
    EXPECT_EQ (fieldsText ({ { "TITLE", { "t" } } }), fieldsText (flacTags (target).fields));
    expectSourceAudio (target);
}

//==============================================================================
namespace
{
// Tagged sources of every kind in one folder, converted by the worker as a drop is.
struct TaggedFolder
{
    TempFolder dir;
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;

    // The WAV's INFO items all stand for fields its ID3 chunk holds too: the ID3 values win.
    TaggedFolder()
    {
        // All three sources hold the same fields and picture, so one expectation serves every
        // output.
        wavSource (dir / "a.wav", { infoChunk (infoItems), id3Chunk (richFields(), { cover }) });
        flacSource (dir / "b.flac", richFields(), { cover });
        oggSource (dir / "c.ogg", richFields(), { cover });
        // Tests convert this folder twice, and in the second round b.wav and c.wav exist already.
        // The answer given to the worker's questions is yes.
        questions.answer = ZelvoUserQuestions::yes;
        settings.outputAction = 1;
    }

    // Runs a whole job to its end, so a test may read the outputs as soon as this returns. It
    // returns nothing so that ASSERT can be used; a failed one leaves only this function, not the
    // test.
    void convert (bool keepTags, const String& format, StringArray names = { "a.wav", "b.flac", "c.ogg" })
    {
        settings.keepTags = keepTags;
        settings.encodeFormat = format;
        ZelvoWorkerThread worker (&settings, questions);

        for (auto& name : names)
            worker.addFile (dir / name);

        ASSERT_TRUE (worker.startThread());
        // Waits up to 60 seconds for the thread. The outputs may be read only after it has ended.
        ASSERT_TRUE (worker.waitForThreadToExit (60000));
    }
};
} // namespace

// Without the choice, no tag is carried and every output is as it always was:
// FLAC without comments, Ogg with ENCODER alone, WAV without tag chunks.
TEST (KeepTags, OffLeavesEveryOutputAsBefore)
{
    TaggedFolder f;

    for (auto format : { "flac", "ogg" })
    {
        SCOPED_TRACE (format);
        f.convert (false, format);

        const auto encoded = tagsOf (f.dir / (String ("a.") + format));
        EXPECT_EQ (String(), fieldsText (encoded.fields));
        EXPECT_EQ (0u, encoded.pictures.size());
        // Only Ogg is expected to name the encoder when tags are off; a FLAC has no comment at
        // all.
        EXPECT_EQ (String (format) == "ogg" ? encoderName : String(), encoded.encoder);

        for (auto wav : { "b.wav", "c.wav" })
            EXPECT_EQ (StringArray ({ "JUNK", "fmt ", "data" }), wavTags (f.dir / wav).chunkIds) << wav;
    }
}

TEST (KeepTags, OnCarriesEveryTagOfEveryFile)
{
    TaggedFolder f;

    for (auto format : { "flac", "ogg" })
    {
        SCOPED_TRACE (format);
        f.convert (true, format);

        // The format decides only what becomes of a.wav. The two WAV outputs are made anew in each
        // round and checked each time.
        expectTags (f.dir / (String ("a.") + format), richFields(), { cover });
        expectTags (f.dir / "b.wav", richFields(), { cover });
        expectTags (f.dir / "c.wav", richFields(), { cover });
        expectSourceAudio (f.dir / "b.wav");
    }

    // a.flac is from the first round and is still there after the second. a.ogg and c.wav have
    // been through a lossy format and have no exact samples to compare.
    expectSourceAudio (f.dir / "a.flac");
}

// An archive's entries keep their tags like files do, read through a stream of their own.
TEST (KeepTags, ArchiveEntriesKeepTheirTags)
{
    TaggedFolder f;
    // The entries get names of their own, so the outputs can't be mistaken for conversions of the
    // files they were packed from.
    writeZip (f.dir / "album.zip", { entryFromFile ("one.flac", f.dir / "b.flac"), entryFromFile ("two.wav", f.dir / "a.wav"),
                                     entryFromFile ("three.ogg", f.dir / "c.ogg") });

    f.convert (true, "flac", { "album.zip" });

    // The outputs are expected in a folder beside the archive that has its name without the
    // extension.
    const auto folder = f.dir / "album";
    expectTags (folder.getChildFile ("one.wav"), richFields(), { cover });
    expectTags (folder.getChildFile ("two.flac"), richFields(), { cover });
    expectTags (folder.getChildFile ("three.wav"), richFields(), { cover });
    expectSourceAudio (folder.getChildFile ("one.wav"));
    expectSourceAudio (folder.getChildFile ("two.flac"));
}

// A WAV output that fits the disk but not its tags: the tags, appended after its
// audio, are cut off again, and the WAV replaces the target without them, saying so.
TEST (KeepTags, AWavWithoutRoomForItsTagsIsKeptWithoutThemAndSaysSo)
{
    TempFolder dir;
    ZelvoFixedSettings settings;
    settings.keepTags = true;
    RecordingHost host;
    ZelvoTranscoder transcoder (settings, host);
    const auto source = flacSource (dir / "in.flac", richFields(), { picture (1 << 20) });
    const auto target = dir / "in.wav";
    // An earlier output stands in the way, to show that the new WAV replaces it even though its
    // tags were left out.
    target.replaceWithText ("the old conversion");
    // Listed after the source's working files and the old target exist, so the conversion should
    // change no name. The checks ahead of the second listing must not add files either.
    const auto filesBefore = dir.fileNames();

    ZelvoResult result;
    // The limit is 44 + 20000 * 4 + 65536 = 145580 bytes: enough for the audio, far too little for
    // a picture of 1048576. Here the whole conversion runs under it, not just the tagging.
    withFileSizeLimit (untaggedWavBytes() + 64 * 1024, [&]
    {
        FileInputStream in (source);
        result = transcoder.convertToFile (in, target, StreamConversion::flacToWav, ZelvoOutputFile::Replace::allowed,
                                           { [source] { return source.createInputStream(); }, "in.flac" });
    });

    EXPECT_EQ (ZelvoResult::Outcome::completedTagsLeftOut, result.outcome) << result.reason;
    EXPECT_EQ (StringArray ({ "JUNK", "fmt ", "data" }), wavTags (target).chunkIds);
    EXPECT_TRUE (readWavTags (target).riffSizeRight);
    expectSourceAudio (target);
    EXPECT_EQ (filesBefore, dir.fileNames()) << "no temporary file is left";
}

//==============================================================================
namespace
{
// What the reference tools find wrong in an Ogg file: a page out of sequence,
// a false checksum, a stream cut short. Empty for a sound file.
String oggFaults (const File& ogg)
{
    // Collects the lines of ogginfo that contain a warning or an error. A failure of the tool
    // itself gives a text too, so an empty result means that it ran and found nothing.
    String report;
    const auto ran = run ({ "ogginfo", "-q", ogg.getFullPathName() }, &report);
    StringArray faults;

    for (auto& line : StringArray::fromLines (report))
        if (line.containsIgnoreCase ("warning") || line.containsIgnoreCase ("error"))
            faults.add (line.trim());

    return ran ? faults.joinIntoString ("; ") : "ogginfo failed: " + report;
}

Pcm oggDecoded (const File& ogg)
{
    const auto wav = ogg.withFileExtension ("decoded.wav");
    EXPECT_TRUE (run ({ "oggdec", "-Q", "-o", wav.getFullPathName(), ogg.getFullPathName() }));
    return readWav (wav).value_or (Pcm());
}

// Compares two decoded Ogg files with each other, as neither can match the source's samples after
// lossy coding.
void expectSameAudio (const File& tagged, const File& untagged)
{
    const auto expected = oggDecoded (untagged);
    // Two failed decodings would both be empty and so equal; this keeps them from passing.
    EXPECT_GT (expected.frames(), 0);
    EXPECT_TRUE (oggDecoded (tagged).ints == expected.ints) << tagged.getFileName() << ": the decoded audio differs";
}
} // namespace

// Pictures left in a WAV source go into the Ogg comment base64-coded a block at
// a time, over many pages: the audio pages after them are numbered anew and
// decode as those of the untagged output.
TEST (TagCopier, TagsAnOggTargetWhosePicturesSpanManyPages)
{
    TagConversion c ("ogg");
    // Each picture becomes about 400000 characters of base64. An Ogg page holds at most 255 * 255
    // = 65025 bytes, so a single picture needs at least seven pages.
    const auto pics = pictures (3, 300000);
    const auto source = wavSource (c.dir / "in.wav", { id3Chunk (richFields(), pics) });
    const auto target = c.dir / "out.ogg";
    FileInputStream in (source);
    ASSERT_TRUE (c.transcoder->convertToFile (in, target, StreamConversion::wavToTarget, ZelvoOutputFile::Replace::allowed).isCompleted());
    // Kept for the comparison at the end, because the tagged file takes the place of the target.
    ASSERT_TRUE (target.copyFileTo (c.dir / "untagged.ogg"));

    const auto result = copyTags (c.copier, source.createInputStream(), ZelvoTagCopier::Format::wav, "in.wav", target,
                                  ZelvoTagCopier::Format::ogg);

    EXPECT_EQ (Outcome::copied, result.outcome);
    EXPECT_EQ (3, result.pictures);
    expectTags (target, richFields(), pics);
    // A page number or checksum not brought up to date behind the longer comment would be reported
    // here.
    EXPECT_EQ (String(), oggFaults (target));
    expectSameAudio (target, c.dir / "untagged.ogg");
}
