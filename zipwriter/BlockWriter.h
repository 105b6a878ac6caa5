#pragma once

// The output half of the deflate encoder: buffers literals and matches with their symbol
// frequencies, says when a block should end, and writes each block as stored, fixed or
// dynamic, whichever is smallest (fixed wins a tie with dynamic).

#include <cstdint>

#include "zipwriter/BitWriter.h"
#include "zipwriter/DeflateFailure.h"
#include "zipwriter/HuffmanTree.h"
#include "zipwriter/ZipFormat.h"

namespace zw {

// How the last block went out and what the coded forms would have cost, in whole bytes.
struct BlockChoice {
    unsigned type;
    uint64_t fixedBytes;
    uint64_t dynamicBytes;
};

// What a tally asks of the parse: go on; ask endsHere whether the block should end; or stop
// (the match cannot be sent).
enum class Tally : uint8_t { Continue, Checkpoint, BadMatch };

// How a block flush went: the stream's length in bytes so far (after the last block, the final
// compressed size), or the failed check, after which the stream is broken.
struct BlockFlush {
    uint64_t streamBytes;
    DeflateFailure failure;
};

class BlockWriter {
public:
    explicit BlockWriter(BitWriter& bits);

    // Starts a stream: lookup tables and an empty block. The early block-end test
    // runs at level 3 and above. A failure names the table that came out wrong.
    DeflateFailure init(int level);

    // Each tally buffers one entry (a bad match is not buffered). The block's input size is
    // only wanted at a checkpoint, so the parse works it out only then.
    Tally tallyLiteral(uint8_t literal)
    {
        symbols_[entries_] = literal;
        literalTree_.count(literal);
        return nextEntry();
    }
    Tally tallyMatch(unsigned distance, unsigned length)
    {
        const unsigned lengthIndex = length - kMinMatch;
        const unsigned distanceIndex = distance - 1;
        if (distanceIndex >= kMaxDistance || lengthIndex > kMaxMatch - kMinMatch)
            return Tally::BadMatch;
        const unsigned distanceCode = distanceCodeOf(distanceIndex);
        if (distanceCode >= kDistanceCodes)
            return Tally::BadMatch;
        symbols_[entries_] = matchSymbol(distance, lengthIndex);
        literalTree_.count(kLiterals + 1 + lengthCode_[lengthIndex]);
        distanceTree_.count(distanceCode);
        return nextEntry();
    }
    // Tallies count literals at once; count must leave the next checkpoint unreached (at most
    // talliesBeforeCheckpoint()).
    void tallyLiterals(const uint8_t* literals, uint32_t count)
    {
        uint32_t* entry = symbols_ + entries_;
        for (uint32_t i = 0; i < count; ++i) {
            entry[i] = literals[i];
            literalTree_.count(literals[i]);
        }
        entries_ += count;
    }
    // How many tallies in a row return Continue from here.
    uint32_t talliesBeforeCheckpoint() const { return nextCheck_ > entries_ ? nextCheck_ - entries_ - 1 : 0; }
    // After a Checkpoint: whether the block should end now; blockBytes is the input the block
    // covered when that entry was tallied.
    bool endsHere(int64_t blockBytes);

    // Writes the buffered block. block points at its input bytes when they are still in the
    // window (else null), count is their number. A failure from the bit writer (a refused
    // flush callback) is reported here too.
    BlockFlush flush(const uint8_t* block, uint32_t count, bool last);

    const BlockChoice& lastChoice() const { return lastChoice_; }

private:
    // A literal is its byte; a match is its distance above the length index, so any symbol
    // from 256 on is a match.
    static uint32_t matchSymbol(unsigned distance, unsigned lengthIndex) { return distance << 8 | lengthIndex; }
    static bool isMatch(uint32_t symbol) { return symbol >= 256; }

    // The block ends when the entries are one short of the buffer size.
    static constexpr uint32_t kFullBuffer = kLiteralBufferSize - 1;

    // Per entry only one compare: the early-end test and the full-buffer test both wait for
    // the entry count nextCheck_.
    Tally nextEntry()
    {
        ++entries_;
        return entries_ == nextCheck_ ? Tally::Checkpoint : Tally::Continue;
    }
    unsigned distanceCodeOf(unsigned distanceIndex) const
    {
        return distanceIndex < 256 ? distanceCode_[distanceIndex] : distanceCode_[256 + (distanceIndex >> 7)];
    }
    bool worthEndingEarly(int64_t blockBytes) const;
    DeflateFailure buildTables();
    void buildFixedCodes();
    void startBlock();
    DeflateFailure buildTrees(BlockCost& cost);
    unsigned bitLengthCodesSent() const;
    template <typename Emit>
    DeflateFailure walkLengthRuns(const HuffmanTree& tree, Emit emit);
    void sendStored(const uint8_t* block, uint32_t count, bool last);
    DeflateFailure sendTrees(unsigned literalCodes, unsigned distanceCodes, unsigned bitLengthCodes);
    DeflateFailure sendSymbols(const HuffmanCode* literalCodes, const HuffmanCode* distanceCodes);
    void buildLengthSends(const HuffmanCode* literalCodes);
    void sendCode(const HuffmanCode& code) { bits_.send(code.code, code.length); }

    BitWriter& bits_;
    int level_ = 8;

    // One word per entry rather than bytes plus flag bits: byte stores would make the
    // compiler reload the parse state after every tally, and the send loop needs no flags.
    uint32_t symbols_[kLiteralBufferSize];
    uint32_t entries_ = 0;
    uint32_t nextCheck_ = 0;

    // A length's code and extra bits joined, so that a match goes out in two sends.
    struct PackedCode {
        uint32_t bits;
        uint32_t length;
    };
    PackedCode lengthSends_[kMaxMatch - kMinMatch + 1];

    uint8_t lengthCode_[256];
    uint8_t distanceCode_[512];
    uint16_t baseLength_[kLengthCodes];
    uint16_t baseDistance_[kDistanceCodes];
    HuffmanCode fixedLiteral_[kFixedLiteralCodes];
    HuffmanCode fixedDistance_[kDistanceCodes];

    HuffmanTree literalTree_;
    HuffmanTree distanceTree_;
    HuffmanTree bitLengthTree_;
    TreeWorkspace work_;

    uint64_t compressedBits_ = 0;
    BlockChoice lastChoice_{};
};

}  // namespace zw
