#include <gtest/gtest.h>

#include "TestFixtures.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/tags/ZelvoOggCommentWriter.h"
#include "engine/tags/ZelvoTagFileStream.h"

using namespace fixtures;

namespace
{
const size_t segment = 255, pageOfSegments = 255 * 255;

// The comment packet's size, its type and framing bit included: the lengths
// around which its segments and pages end.
struct CommentSize
{
    const char* name;
    size_t packetBytes;
};

void PrintTo (const CommentSize& c, std::ostream* os)  { *os << c.name; }

// A comment of vendor "v" and one field PAD=xxx... that makes a packet of `packetBytes`.
TagLib::ByteVector commentOfPacketSize (size_t packetBytes, String& value)
{
    const size_t typeAndFramingBytes = 8, lengthsAndVendor = 4 + 1 + 4 + 4, name = 4;
    value = String::repeatedString ("x", (int) (packetBytes - typeAndFramingBytes - lengthsAndVendor - name));
    const auto field = TagLib::ByteVector ("PAD=") + TagLib::ByteVector (value.toRawUTF8());
    return TagLib::ByteVector::fromUInt (1, false) + TagLib::ByteVector ("v") + TagLib::ByteVector::fromUInt (1, false)
         + TagLib::ByteVector::fromUInt (field.size(), false) + field;
}

Pcm decoded (const File& ogg)
{
    const auto wav = ogg.withFileExtension ("decoded.wav");
    EXPECT_TRUE (run ({ "oggdec", "-Q", "-o", wav.getFullPathName(), ogg.getFullPathName() }));
    return readWav (wav).value_or (Pcm());
}

// Page flags the readers pass over: a page that continues a packet says so,
// and one on which no packet ends has no granule position (all ones).
String flagFaults (const File& ogg)
{
    MemoryBlock bytes;
    ogg.loadFileAsData (bytes);
    const auto* data = static_cast<const uint8*> (bytes.getData());
    const size_t headerBytes = 27;
    bool packetOpen = false;
    StringArray faults;

    for (size_t at = 0, page = 0; at + headerBytes <= bytes.getSize(); ++page)
    {
        const auto* segments = data + at + headerBytes;
        const auto count = data[at + 26];
        size_t body = 0;
        bool packetEnds = false;

        for (int i = 0; i < count; ++i)
        {
            body += segments[i];
            packetEnds = packetEnds || segments[i] < 255;
        }

        if (((data[at + 5] & 1) != 0) != packetOpen)
            faults.add ("page " + String ((int) page) + ": continued flag");

        if (! packetEnds && ByteOrder::littleEndianInt64 (data + at + 6) != ~(uint64) 0)
            faults.add ("page " + String ((int) page) + ": granule position");

        packetOpen = count > 0 && segments[count - 1] == 255;
        at += headerBytes + count + body;
    }

    return faults.joinIntoString ("; ");
}

class OggCommentWriting : public testing::TestWithParam<CommentSize> {};
} // namespace

// A packet ending on a segment's or a page's last byte still ends with a short
// segment, on the next page where it must: the reference tools read the
// comment whole, find every page in sequence and checksummed, and decode the
// audio as before.
TEST_P (OggCommentWriting, PagesACommentOfAnySize)
{
    TempFolder dir;
    const auto untagged = dir / "untagged.ogg", target = dir / "tagged.ogg";
    writeWav (dir / "in.wav", noise (2, 40000, 16, 44100));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", untagged.getFullPathName(), (dir / "in.wav").getFullPathName() }));
    MemoryBlock bytes;
    untagged.loadFileAsData (bytes);
    String value;

    {
        ZelvoOutputFile file (target);
        ASSERT_TRUE (file.write (bytes.getData(), bytes.getSize()));
        ZelvoTagFileStream stream (file);
        ZelvoOggCommentWriter writer (stream);
        ASSERT_TRUE (writer.readHeaders());
        ASSERT_TRUE (writer.write (commentOfPacketSize (GetParam().packetBytes, value), {}, nullptr));
        ASSERT_EQ (ZelvoOutputFile::Commit::placed, file.commit (ZelvoOutputFile::Replace::allowed));
    }

    String comments, report;
    EXPECT_TRUE (run ({ "vorbiscomment", "-l", "-R", target.getFullPathName() }, &comments));
    EXPECT_EQ ("PAD=" + value, comments.trim());
    EXPECT_TRUE (run ({ "ogginfo", "-q", target.getFullPathName() }, &report));
    EXPECT_FALSE (report.containsIgnoreCase ("warning") || report.containsIgnoreCase ("error")) << report;
    EXPECT_EQ (String(), flagFaults (target));
    EXPECT_TRUE (decoded (target).ints == decoded (untagged).ints) << "the decoded audio differs";
}

INSTANTIATE_TEST_SUITE_P (Tags, OggCommentWriting,
                          testing::Values (CommentSize { "FourWholeSegments", 4 * segment },
                                           CommentSize { "AByteShortOfAPage", pageOfSegments - 1 },
                                           CommentSize { "AWholePage", pageOfSegments },
                                           CommentSize { "AByteOverAPage", pageOfSegments + 1 },
                                           CommentSize { "ManyPages", 5 * pageOfSegments + 7 }),
                          [] (const auto& test) { return std::string (test.param.name); });
