/*
 * Tests the deflate encoder from two sides: zlib has to inflate its streams back to the input, and
 * a token reader shows which literals, matches and block types it chose. The encode helpers feed a
 * byte vector through the read and flush callbacks and collect the stream in memory;
 * roundTripBlocks and roundTripTokens build on them and check the round trip before returning what
 * the stream holds. Recorded sizes and checksums pin whole streams. The last two tests leave the
 * encoder out and drive BlockWriter on a BitWriter directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DeflateTokens.h"
#include "TestSupport.h"
#include "zipwriter/BlockWriter.h"
#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/ZipFormat.h"

namespace {

// Here size is the encoder's own count of stream bytes, kept beside the collected output so that
// the two can be compared.
struct Encoded {
    Bytes output;
    zw::DeflateFailure failure;
    uint16_t flags;
    uint64_t size;
};

// Takes the encoder from the caller, so that one object can be run over several inputs. A chunk of
// 0 leaves the reads as they come; another value makes them short.
Encoded encode(zw::DeflateEncoder& encoder, const Bytes& input, int level = 8, size_t chunk = 0)
{
    MemoryStream s;
    s.input = &input;
    s.chunk = chunk;
    uint8_t buffer[zw::kIoBufferSize];
    uint16_t flags = 0;
    const zw::DeflateResult result = encoder.encode(level, readMemory, flushMemory, &s, buffer, sizeof buffer, flags);
    return {s.output, result.failure, flags, result.streamBytes};
}

// A new encoder for each call, so nothing left from an earlier stream can affect the result.
Encoded encode(const Bytes& input, int level = 8, size_t chunk = 0)
{
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    return encode(*encoder, input, level, chunk);
}

std::vector<DeflateBlock> blocksOf(const Bytes& stream)
{
    std::vector<DeflateBlock> blocks;
    std::string error;
    // ASSERT macros need a function returning void, so an unreadable stream is recorded as a
    // failure and whatever blocks were read are still returned.
    EXPECT_TRUE(readDeflateBlocks(stream, blocks, error)) << error;
    return blocks;
}

void expectRoundTrip(const Encoded& e, const Bytes& input)
{
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // statement.
    ASSERT_EQ(e.failure, zw::DeflateFailure::None) << zw::deflateFailureMessage(e.failure);
    EXPECT_EQ(e.size, e.output.size());
    Bytes back;
    ASSERT_TRUE(inflateRaw(e.output, back));
    EXPECT_TRUE(back == input) << "inflated " << back.size() << " bytes of " << input.size();
}

// Encodes with a fresh encoder, expects the stream to inflate back to input, and returns
// what the stream holds.
std::vector<DeflateBlock> roundTripBlocks(const Bytes& input, int level = 8)
{
    const Encoded e = encode(input, level);
    expectRoundTrip(e, input);
    return blocksOf(e.output);
}

// Joins the tokens of all blocks in stream order; where one block ends and the next begins is
// lost.
std::vector<DeflateToken> roundTripTokens(const Bytes& input, int level = 8)
{
    std::vector<DeflateToken> tokens;
    for (const auto& block : roundTripBlocks(input, level))
        tokens.insert(tokens.end(), block.tokens.begin(), block.tokens.end());
    return tokens;
}

// Length and distance must both be equal: a longer match at the same distance does not count.
bool hasMatch(const std::vector<DeflateToken>& tokens, unsigned length, size_t distance)
{
    for (const auto& t : tokens) {
        if (t.isMatch && t.length == length && t.distance == distance)
            return true;
    }
    return false;
}

Bytes repeated(size_t size, uint8_t value) { return Bytes(size, value); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes ascii(const char* text) { return Bytes(text, text + std::strlen(text)); }

}  // namespace

TEST(DeflateEncoder, EmptyInputIsOneFixedBlockOfTwoBytes)
{
    const Encoded e = encode(Bytes{});
    EXPECT_EQ(e.failure, zw::DeflateFailure::None);
    // Three header bits, 1 for the last block and 01 for fixed codes, make 0x03. The end-of-block
    // code is seven zero bits, so ten bits in all are padded to two bytes.
    EXPECT_EQ(e.output, (Bytes{0x03, 0x00}));
    EXPECT_EQ(e.size, 2u);
}

TEST(DeflateEncoder, ThousandZerosAreTwoLiteralsThenDistanceOneMatches)
{
    const auto tokens = roundTripTokens(repeated(1000, 0));
    ASSERT_EQ(tokens.size(), 6u);
    EXPECT_FALSE(tokens[0].isMatch);
    EXPECT_FALSE(tokens[1].isMatch);
    // The second zero is a literal too, because position 0 is never a match candidate. From
    // position 2 on, distance 1 serves: 2 + 3 * 258 + 224 = 1000.
    const unsigned lengths[] = {258, 258, 258, 224};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(tokens[2 + i].isMatch);
        EXPECT_EQ(tokens[2 + i].length, lengths[i]);
        EXPECT_EQ(tokens[2 + i].distance, 1u);
    }
    // 258 has a symbol of its own, not 284 with all extra bits set.
    EXPECT_EQ(tokens[2].lengthSymbol, 285u);
}

TEST(DeflateEncoder, RoundTripsThroughZlib)
{
    const Bytes text = textBytes(300000);
    const Bytes random = randomBytes(300000, 1);
    // The sizes cluster one below, on and one above 32768 and 65536, where a mistake in moving the
    // window would show.
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"one byte", ascii("x")},
        {"three bytes", ascii("abc")},
        {"tiny repeat", ascii("abcabcabcabc")},
        {"all same", repeated(200000, 'a')},
        {"text", text},
        {"random", random},
        {"random, exactly one block of entries", randomBytes(32767, 2)},
        {"window half - 1", Bytes(text.begin(), text.begin() + 32767)},
        {"window half", Bytes(text.begin(), text.begin() + 32768)},
        {"window half + 1", Bytes(text.begin(), text.begin() + 32769)},
        {"slide point", Bytes(text.begin(), text.begin() + 65274)},
        {"window - 136 (input ends past the slide point)", Bytes(text.begin(), text.begin() + 65400)},
        {"window", Bytes(text.begin(), text.begin() + 65536)},
        {"window + 1", Bytes(text.begin(), text.begin() + 65537)},
        {"random then zeros", concat({randomBytes(40000, 3), repeated(90000, 0), randomBytes(70000, 4)})},
        {"zeros then random at 64 KiB", concat({repeated(65400, 0), randomBytes(300, 5)})},
        {"audio", wavBytes(3)},
    };
    // One encoder serves all cases and both read sizes, so state left over from one stream would
    // spoil the next.
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{0}, size_t{3000}}) {
            SCOPED_TRACE(std::string(c.name) + (chunk ? ", short reads" : ""));
            expectRoundTrip(encode(*encoder, c.input, 8, chunk), c.input);
        }
    }
}

TEST(DeflateEncoder, EveryLevelRoundTripsAndMarksItsFlags)
{
    const Bytes input = concat({textBytes(70000), randomBytes(5000, 9), repeated(3000, 7)});
    // Entry 0 is a filler that lets the level index the array directly: 1 and 2 are marked fast, 3
    // to 7 carry no flag, 8 is marked maximum.
    const uint16_t expectedFlags[] = {0, zw::kFlagFastCompression, zw::kFlagFastCompression, 0, 0, 0, 0, 0,
                                      zw::kFlagMaximumCompression};
    for (int level = 1; level <= 8; ++level) {
        SCOPED_TRACE(level);
        const Encoded e = encode(input, level);
        expectRoundTrip(e, input);
        EXPECT_EQ(e.flags, expectedFlags[level]);
    }
}

// The parse and block decisions are fixed: work on how they are made must leave every byte of
// every level's stream as these recordings have it, whatever sizes the reads come in.
TEST(DeflateEncoder, StreamsStayByteForByteAsRecorded)
{
    struct Stream {
        size_t size;
        uint32_t crc;
    };
    struct Case {
        const char* name;
        Bytes input;
        // Entry 0 belongs to level 1, hence the level - 1 below. Equal entries are meant as such:
        // the audio streams of levels 5 to 8 are identical.
        Stream levels[8];
    } cases[] = {
        {"text",
         textBytes(400000),
         {{153017, 0x2C4963E9}, {144991, 0xB7C9AC19}, {138479, 0xF0F69CB3}, {130138, 0xB1EA6D00},
          {124987, 0x3A073362}, {122444, 0x42F6689E}, {122244, 0x1C8679F5}, {122173, 0x5C262C70}}},
        {"audio",
         wavBytes(3),
         {{462193, 0xF7DD435F}, {461893, 0x2B555601}, {461892, 0x184000EE}, {471744, 0xBB7F7898},
          {471740, 0x37DABB7F}, {471740, 0x37DABB7F}, {471740, 0x37DABB7F}, {471740, 0x37DABB7F}}},
        {"random, zeros, text, random",
         concat({randomBytes(40000, 21), repeated(90000, 0), textBytes(70000), randomBytes(30000, 22)}),
         {{101310, 0x9BDB271E}, {100038, 0xD9F0371B}, {99004, 0x847147B6}, {96124, 0x6BBA0851},
          {94653, 0x4E91EF62}, {94403, 0xD052B0D4}, {94378, 0x0FA3E515}, {94377, 0xC7600E37}}},
    };
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    for (const Case& c : cases) {
        for (int level = 1; level <= 8; ++level) {
            // Both read sizes are held to the same recording, so the block and match choices must
            // not depend on how much input one read delivers.
            for (size_t chunk : {size_t{0}, size_t{3000}}) {
                SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level) + (chunk ? ", short reads" : ""));
                const Encoded e = encode(*encoder, c.input, level, chunk);
                ASSERT_EQ(e.failure, zw::DeflateFailure::None);
                EXPECT_EQ(e.output.size(), c.levels[level - 1].size);
                EXPECT_EQ(zlibCrc(e.output), c.levels[level - 1].crc);
            }
        }
    }
}

TEST(DeflateEncoder, RejectsLevelsOutsideOneToEight)
{
    // The nearest values on either side of the valid range. The failure has to come before
    // anything is flushed.
    for (int level : {0, 9}) {
        const Encoded e = encode(ascii("data"), level);
        EXPECT_EQ(e.failure, zw::DeflateFailure::BadLevel);
        EXPECT_STREQ(zw::deflateFailureMessage(e.failure), "bad pack level");
        EXPECT_TRUE(e.output.empty());
    }
}

TEST(DeflateEncoder, ReusedEncoderGivesTheSameStreamAsAFreshOne)
{
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    const Bytes first = textBytes(120000);
    // The second input ends with the first 50000 bytes of the first one. Hash entries or window
    // bytes left from the first run could offer matches there and change the stream.
    const Bytes second = concat({randomBytes(20000, 6), Bytes(first.begin(), first.begin() + 50000)});
    encode(*encoder, first);
    EXPECT_EQ(encode(*encoder, second).output, encode(second).output);
}

TEST(DeflateEncoder, ShortMatchesFarBackBecomeLiterals)
{
    // "xyz" recurs after a gap of bytes that share nothing with it (not at position 0, which
    // is never a candidate).
    for (size_t gap : {size_t{3000}, size_t{5000}}) {
        SCOPED_TRACE(gap);
        Bytes filler = randomBytes(gap, 8);
        // Setting the top bit puts each filler byte at 0x80 or above, out of reach of the ASCII
        // letters, so the filler cannot lengthen the match or offer a nearer one.
        for (auto& b : filler)
            b = static_cast<uint8_t>(0x80 | b);
        const auto tokens = roundTripTokens(concat({ascii("#xyz"), filler, ascii("xyz!")}));
        // The distance runs from one "xyz" to the next, three letters plus the gap: 3003 or 5003.
        // Beyond the limit the three bytes are expected as literals.
        EXPECT_EQ(hasMatch(tokens, 3, gap + 3), gap <= zw::kTooFar);
    }
}

TEST(DeflateEncoder, MatchIsFoundWhereverItSitsInAShortHashChain)
{
    // "abc", "Abc" and "!bc" differ only in bits the hash drops, so they share one chain; the
    // last "abcdefgh" must find the first one behind, before or between near misses.
    const char* inputs[] = {
        "#abcdefgh=Abc=abcdefgh!",       // behind one miss
        "#Abc=abcdefgh+abcdefgh!",       // newest, a miss behind it
        "#abcdefgh=Abc=!bc=abcdefgh!",   // behind two misses
        "#abcdefgh=!bc=Abc=!bc=abcdefgh!",
    };
    for (const char* text : inputs) {
        const std::string s(text);
        // Distance between the first and the last "abcdefgh": in the first input they start at 1
        // and 14, so the match must have distance 13.
        const unsigned distance = static_cast<unsigned>(s.rfind("abcdefgh") - s.find("abcdefgh"));
        // The chains are short enough that even the lowest level has to reach the right candidate.
        for (int level = zw::DeflateEncoder::kMinLevel; level <= zw::DeflateEncoder::kMaxLevel; ++level) {
            SCOPED_TRACE(std::string(text) + " level " + std::to_string(level));
            EXPECT_TRUE(hasMatch(roundTripTokens(ascii(text), level), 8, distance));
        }
    }
}

TEST(DeflateEncoder, LongerMatchAtNextPositionReplacesThePendingOne)
{
    // At 'X' a 3-byte match ("Xab") is found; one byte later "abcdefgh" matches 8 bytes.
    const auto tokens = roundTripTokens(ascii("Xab-0123456789-abcdefgh-9876543210-Xabcdefgh"));
    // Guards the index below, which would wrap around for fewer than two tokens.
    ASSERT_GE(tokens.size(), 2u);
    const auto& last = tokens.back();
    const auto& beforeLast = tokens[tokens.size() - 2];
    // The match at 'X' is held back while the next position is tried. Since that one is longer,
    // 'X' goes out as a literal and the 3-byte match is dropped; taking it would have left
    // "cdefgh" for a second match.
    EXPECT_FALSE(beforeLast.isMatch);
    EXPECT_EQ(beforeLast.literal, static_cast<unsigned>('X'));
    EXPECT_TRUE(last.isMatch);
    EXPECT_EQ(last.length, 8u);
}

TEST(DeflateEncoder, RandomDataGoesOutAsStoredBlocksOfAFullEntryBuffer)
{
    const auto blocks = roundTripBlocks(randomBytes(200000, 10));
    // 200000 bytes fill the entry buffer six times, 6 * 32767 = 196602, and the rest goes into a
    // final block.
    ASSERT_GE(blocks.size(), 6u);
    // The final block is left out, because its size and type depend on the remainder.
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type, zw::kStoredBlock);
        EXPECT_FALSE(blocks[i].last);
        // 32767 entries, nearly all literals: a few short matches make a block a little longer.
        EXPECT_GE(blocks[i].storedLength, 32767u);
        EXPECT_LT(blocks[i].storedLength, 32767u + 200u);
    }
    EXPECT_TRUE(blocks.back().last);
}

// Two fresh bytes, then a long copy of what came before: half as many matches as literals, and
// every 4096 entries cover far more than twice their count in input bytes. Level 3 and up end
// such a block at its first early-end check; levels 1 and 2 never check and fill the buffer.
TEST(DeflateEncoder, BlocksEndOnTheEarlyEndIntervalFromLevelThree)
{
    const Bytes fresh = randomBytes(50000, 11);
    const Bytes phrases = randomBytes(64, 12);
    Bytes input(phrases);
    // Each round adds 2 + 16 = 18 bytes, so about 22219 rounds reach 400000 and use some 44438 of
    // the 50000 fresh bytes; a longer input would need more of them.
    for (size_t i = 0; input.size() < 400000; ++i) {
        input.insert(input.end(), fresh.begin() + 2 * i, fresh.begin() + 2 * i + 2);
        // Stepping by 7 modulo 48 varies the phrase from round to round. The largest start, 47,
        // ends at 63 and stays inside the 64 phrase bytes.
        const size_t from = (i * 7) % 48;
        input.insert(input.end(), phrases.begin() + from, phrases.begin() + from + 16);
    }
    for (int level : {2, 3, 8}) {
        SCOPED_TRACE(level);
        const auto blocks = roundTripBlocks(input, level);
        ASSERT_GE(blocks.size(), 2u);
        // With three entries for every 18 bytes, 4096 entries stand for about 24576 input bytes,
        // six times their number and well past the condition for ending early.
        EXPECT_EQ(blocks[0].tokens.size(), level >= 3 ? zw::kEarlyEndInterval : zw::kLiteralBufferSize - 1);
    }
}

TEST(DeflateEncoder, FailedFlushStopsTheStreamWithinItsBuffer)
{
    const Bytes input = randomBytes(300000, 11);
    MemoryStream s;
    s.input = &input;
    // Random input hardly shrinks, so the stream for 300000 bytes passes this point long before
    // its end and the failure falls in the middle of the work.
    s.failAfter = 40000;
    // The guard lies directly behind the buffer, with no padding between byte arrays, so a write
    // past the end lands in it.
    struct Guarded {
        uint8_t buffer[zw::kIoBufferSize];
        uint8_t guard[64];
    } out;
    std::memset(out.guard, 0xA5, sizeof out.guard);
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    uint16_t flags = 0;
    const zw::DeflateResult result = encoder->encode(8, readMemory, flushMemory, &s, out.buffer, sizeof out.buffer, flags);
    EXPECT_EQ(result.failure, zw::DeflateFailure::FlushFailed);
    EXPECT_STREQ(result.message(), "flush failed");
    EXPECT_TRUE(s.failed);
    // After a refused flush the encoder must not call flush again, and must stop before it has
    // read all the input.
    EXPECT_EQ(s.flushesAfterFailure, 0u);
    EXPECT_LT(s.at, input.size());
    for (uint8_t g : out.guard)
        ASSERT_EQ(g, 0xA5);
}

// Literal-only blocks of k distinct symbols sit near the point where the dynamic trees stop
// paying for their header; among them are ties in whole bytes, where the fixed codes must win.
TEST(DeflateBlockWriter, FixedCodesWinATieWithDynamicTrees)
{
    auto bits = std::make_unique<zw::BitWriter>();
    auto writer = std::make_unique<zw::BlockWriter>(*bits);
    uint8_t buffer[zw::kIoBufferSize];
    int ties = 0;
    for (unsigned distinct = 2; distinct <= 200; ++distinct) {
        for (unsigned copies = 1; copies <= 3; ++copies) {
            MemoryStream out;
            // Bit writer and block writer are reused for every sample, so both are set up anew
            // before each block.
            bits->start(buffer, sizeof buffer, flushMemory, &out);
            ASSERT_EQ(writer->init(8), zw::DeflateFailure::None);
            // 37 is odd and thus shares no factor with 256, so up to 200 values of s give as many
            // different symbols, spread over the byte range.
            for (unsigned c = 0; c < copies; ++c)
                for (unsigned s = 0; s < distinct; ++s)
                    writer->tallyLiteral(static_cast<uint8_t>(s * 37 % 256));
            // No input bytes are passed along, and the checks below accept just the two coded
            // forms, fixed and dynamic. The last argument marks the block as final.
            const zw::BlockFlush flushed = writer->flush(nullptr, distinct * copies, true);
            const zw::BlockChoice choice = writer->lastChoice();
            ASSERT_EQ(flushed.failure, zw::DeflateFailure::None) << zw::deflateFailureMessage(flushed.failure);
            EXPECT_EQ(flushed.streamBytes, out.output.size());
            const auto blocks = blocksOf(out.output);
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].type, choice.type);
            EXPECT_EQ(blocks[0].tokens.size(), distinct * copies);
            const uint64_t chosenBytes = choice.type == zw::kFixedBlock ? choice.fixedBytes : choice.dynamicBytes;
            EXPECT_EQ(out.output.size(), chosenBytes);
            // Sizes are compared in whole bytes, so codes that differ by a few bits may still tie.
            if (choice.fixedBytes == choice.dynamicBytes) {
                ++ties;
                EXPECT_EQ(choice.type, zw::kFixedBlock);
            } else {
                EXPECT_EQ(choice.type, choice.fixedBytes < choice.dynamicBytes ? zw::kFixedBlock : zw::kDynamicBlock);
            }
        }
    }
    // Without a tie among the samples the branch for equal sizes would not have run, and the test
    // would pass without having checked its point.
    EXPECT_GT(ties, 0) << "no tie among the sample blocks";
}

TEST(DeflateBlockWriter, MatchesDeflateCannotCarryAreRefusedNotBuffered)
{
    auto bits = std::make_unique<zw::BitWriter>();
    auto writer = std::make_unique<zw::BlockWriter>(*bits);
    uint8_t buffer[zw::kIoBufferSize];
    MemoryStream out;
    bits->start(buffer, sizeof buffer, flushMemory, &out);
    ASSERT_EQ(writer->init(8), zw::DeflateFailure::None);
    // Each pair breaks one limit while its other value is legal: distance too small, distance too
    // large, length too short, length too long.
    const struct {
        unsigned distance, length;
    } bad[] = {{0, 3}, {zw::kMaxDistance + 1, 3}, {1, 2}, {1, zw::kMaxMatch + 1}};
    for (const auto& match : bad)
        EXPECT_EQ(writer->tallyMatch(match.distance, match.length), zw::Tally::BadMatch)
            << match.distance << ", " << match.length;
    // Both values at their upper limit at once must still be accepted.
    EXPECT_EQ(writer->tallyMatch(zw::kMaxDistance, zw::kMaxMatch), zw::Tally::Continue);
    EXPECT_EQ(writer->flush(nullptr, 0, true).failure, zw::DeflateFailure::None);
    const auto blocks = blocksOf(out.output);
    ASSERT_EQ(blocks.size(), 1u);
    // A single token in the block shows that the refused matches left no entry behind.
    ASSERT_EQ(blocks[0].tokens.size(), 1u);
    EXPECT_EQ(blocks[0].tokens[0].distance, zw::kMaxDistance);
}
