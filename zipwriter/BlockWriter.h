#pragma once

// The output half of the deflate encoder: buffers literals and matches with their symbol
// frequencies, says when a block should end, and writes each block as stored, fixed or
// dynamic, whichever is smallest (fixed wins a tie with dynamic).

#include <cstdint>

#include "zipwriter/BitWriter.h"
#include "zipwriter/HuffmanTree.h"
#include "zipwriter/ZipFormat.h"

namespace zw {

// How the last block went out and what the coded forms would have cost, in whole bytes.
struct BlockChoice {
    unsigned type;
    uint64_t fixedBytes;
    uint64_t dynamicBytes;
};

class BlockWriter {
public:
    BlockWriter(BitWriter& bits, const char*& error);

    // Starts a stream: lookup tables, fixed codes, an empty block. The early block-end test
    // runs at level 3 and above.
    void init(int level);

    // Each tally answers whether the block should end now; blockBytes is the input the
    // current block covers so far.
    bool tallyLiteral(uint8_t literal, int64_t blockBytes)
    {
        literals_[entries_++] = literal;
        literalTree_.count(literal);
        return nextEntry(blockBytes);
    }
    bool tallyMatch(unsigned distance, unsigned length, int64_t blockBytes)
    {
        const unsigned lengthIndex = length - kMinMatch;
        const unsigned distanceIndex = distance - 1;
        if (distanceIndex >= kMaxDistance || lengthIndex > kMaxMatch - kMinMatch) {
            error_ = "ct_tally: bad match";
            return false;
        }
        const unsigned distanceCode = distanceCodeOf(distanceIndex);
        if (distanceCode >= kDistanceCodes) {
            error_ = "ct_tally: bad match";
            return false;
        }
        literals_[entries_++] = static_cast<uint8_t>(lengthIndex);
        distances_[distanceCount_++] = static_cast<uint16_t>(distanceIndex);
        literalTree_.count(kLiterals + 1 + lengthCode_[lengthIndex]);
        distanceTree_.count(distanceCode);
        flagByte_ |= flagBit_;
        return nextEntry(blockBytes);
    }

    // Writes the buffered block. block points at its input bytes when they are still in the
    // window (else null), count is their number. Returns the stream's length in bytes so far;
    // after the last block, the final compressed size.
    uint64_t flush(const uint8_t* block, uint32_t count, bool last);

    const BlockChoice& lastChoice() const { return lastChoice_; }

private:
    bool nextEntry(int64_t blockBytes)
    {
        flagBit_ = static_cast<uint8_t>(flagBit_ << 1);
        if ((entries_ & 7) == 0) {
            flags_[flagCount_++] = flagByte_;
            flagByte_ = 0;
            flagBit_ = 1;
        }
        if (level_ > 2 && (entries_ % kEarlyEndInterval) == 0 && worthEndingEarly(blockBytes))
            return true;
        return entries_ == kLiteralBufferSize - 1 || distanceCount_ == kDistanceBufferSize;
    }
    unsigned distanceCodeOf(unsigned distanceIndex) const
    {
        return distanceIndex < 256 ? distanceCode_[distanceIndex] : distanceCode_[256 + (distanceIndex >> 7)];
    }
    bool worthEndingEarly(int64_t blockBytes) const;
    void buildTables();
    void buildFixedCodes();
    void startBlock();
    unsigned buildBitLengthTree(BlockCost& cost);
    template <typename Emit>
    void walkLengthRuns(const HuffmanTree& tree, Emit emit);
    void sendStored(const uint8_t* block, uint32_t count, bool last);
    void sendTrees(unsigned literalCodes, unsigned distanceCodes, unsigned bitLengthCodes);
    void sendSymbols(const HuffmanCode* literalCodes, const HuffmanCode* distanceCodes);
    void sendCode(const HuffmanCode& code) { bits_.send(code.code, code.length); }

    BitWriter& bits_;
    const char*& error_;
    int level_ = 8;

    uint8_t literals_[kLiteralBufferSize];
    uint16_t distances_[kDistanceBufferSize];
    uint8_t flags_[kLiteralBufferSize / 8];
    uint32_t entries_ = 0;
    uint32_t distanceCount_ = 0;
    uint32_t flagCount_ = 0;
    uint8_t flagByte_ = 0;
    uint8_t flagBit_ = 1;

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
