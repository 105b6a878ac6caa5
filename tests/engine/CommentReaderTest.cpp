/*
 * Builds Vorbis comment blocks in memory, sound and damaged, and checks that the reader gets the
 * same fields from each as TagLib does from the block alone. The byte helpers nest: a
 * little-endian length goes before each text, and a vendor text, a count and the entries make a
 * block. Each case pairs a name with a function, so its bytes are made only when its test runs.
 * The test sets the block between foreign bytes in a stream and passes the reader its offset and
 * size.
 */
#include <gtest/gtest.h>

#include <taglib/tbytevectorstream.h>
#include <taglib/xiphcomment.h>

#include <functional>
#include <string>

#include "engine/tags/ZelvoCommentReader.h"

namespace
{
using TagLib::ByteVector;

ByteVector le32 (unsigned int n)  { return ByteVector::fromUInt (n, false); }

ByteVector entry (const std::string& text)
{
    return le32 ((unsigned int) text.size()) + ByteVector (text.data(), (unsigned int) text.size());
}

// A negative count writes the true number of entries; any other is written as given, so { "A=1",
// "B=2" } with 3 promises an entry that the block lacks.
ByteVector comment (const std::vector<std::string>& entries, int count = -1, const std::string& vendor = "vendor 1.0")
{
    auto block = entry (vendor) + le32 (count < 0 ? (unsigned int) entries.size() : (unsigned int) count);

    for (const auto& e : entries)
        block.append (entry (e));

    return block;
}

// Far more entries than one batch, a repeated name's values spread over all
// of them, names in any case.
std::vector<std::string> thousandsOfEntries()
{
    std::vector<std::string> entries;

    // Multiples of 7 from 0 to 9996 share one name, which so gets 1429 values.
    for (int i = 0; i < 10000; ++i)
        entries.push_back (i % 7 == 0 ? "Repeated=" + std::to_string (i) : "F" + std::to_string (i) + "=" + std::to_string (i));

    return entries;
}

struct Block
{
    const char* name;
    std::function<ByteVector()> bytes;
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the struct's bytes.
void PrintTo (const Block& b, std::ostream* os)  { *os << b.name; }

class CommentReader : public testing::TestWithParam<Block> {};
} // namespace

// Read in batches, a comment gives the fields TagLib reads of it whole, in
// the same order, damaged or not; nothing around the block is read.
TEST_P (CommentReader, ReadsWhatTagLibReadsOfTheWholeBlock)
{
    const auto block = GetParam().bytes();
    const ByteVector around ("JUNK=outside the block");
    // A well-formed entry follows directly, so reading past the block would show up as an extra
    // AFTER field.
    ByteVector file = around + block + entry ("AFTER=outside the block");
    TagLib::ByteVectorStream stream (file);

    ZelvoTagFields fields;
    ZelvoCommentReader::read (stream, (long) around.size(), block.size(), fields);
    fields.sort();

    const auto expected = TagLib::Ogg::XiphComment (block).properties();
    // Comparing text first makes a failure print both sets of fields.
    EXPECT_EQ (expected.toString().to8Bit (true), fields.toPropertyMap().toString().to8Bit (true));
    EXPECT_TRUE (expected == fields.toPropertyMap());
}

// CutInAnEntry leaves "F9999=9" of the last entry, whose length still says 10.
INSTANTIATE_TEST_SUITE_P (
    Tags, CommentReader,
    testing::Values (
        Block { "ThousandsOfEntries", [] { return comment (thousandsOfEntries()); } },
        Block { "EntriesTagLibSkips",
                [] {
                    return comment ({ "TITLE=kept", "no separator", "=no name", "K\x7f" "Y=bad name", "EMPTY=",
                                      "METADATA_BLOCK_PICTURE=bm90IGEgcGljdHVyZQ==", "ARTIST=Bj\xc3\xb6rk",
                                      "BROKEN=\xff\xfe", "title=second" });
                } },
        Block { "CutInAnEntry", [] { auto b = comment (thousandsOfEntries()); return b.mid (0, b.size() - 3); } },
        Block { "CutAfterAnEntry", [] { return comment ({ "A=1", "B=2" }, 3); } },
        Block { "CountPastTheBlock", [] { return comment ({ "A=1", "B=2" }, 1000); } },
        Block { "VendorPastTheBlock", [] { return le32 (100) + ByteVector ("vendor") + le32 (1) + entry ("A=1"); } },
        Block { "TooShortForACount", [] { return le32 (0) + ByteVector ("\x01\x00", 2); } },
        Block { "NoEntries", [] { return comment ({}); } }),
    [] (const auto& test) { return std::string (test.param.name); });
