#pragma once

// One Huffman tree of a deflate block: symbol frequencies in, length-limited canonical codes
// out, with the block's cost in bits kept alongside for choosing the block type.

#include <cstdint>

#include "zipwriter/DeflateFailure.h"
#include "zipwriter/ZipFormat.h"

namespace zw {

// A code ready to send: the bits already reversed, as the bit writer sends low bit first.
struct HuffmanCode {
    uint16_t code;
    uint16_t length;
};

// Bits a block would take with the dynamic trees (headers included) and with the fixed codes.
struct BlockCost {
    uint64_t dynamicBits = 0;
    uint64_t fixedBits = 0;
};

// Scratch space for building a tree, shared by the three trees of a block.
struct TreeWorkspace {
    uint16_t heap[kHeapSize];
    uint8_t depth[kHeapSize];
    uint16_t parent[kHeapSize];
    uint8_t nodeLength[kHeapSize];
    uint16_t lengthCount[kMaxBits + 1];
};

// Assigns canonical codes to symbols 0..maxSymbol from their lengths and the number of codes
// per length; reports false when the lengths do not exactly fill the code space.
bool assignCanonicalCodes(HuffmanCode* codes, int maxSymbol, const uint16_t* lengthCount);

class HuffmanTree {
public:
    // extraBits applies to symbols from extraBase on; fixed is the fixed-code counterpart or none.
    HuffmanTree(unsigned symbols, unsigned maxLength, const uint8_t* extraBits, unsigned extraBase,
                const HuffmanCode* fixed);

    void clearFrequencies();
    void count(unsigned symbol) { ++frequency_[symbol]; }
    uint16_t frequency(unsigned symbol) const { return frequency_[symbol]; }

    // Builds the codes from the counted frequencies and adds this tree's share to cost.
    // BitCounts when the code lengths came out inconsistent.
    DeflateFailure build(TreeWorkspace& work, BlockCost& cost);

    const HuffmanCode* codes() const { return codes_; }
    // The largest symbol with a code after build.
    int maxSymbol() const { return maxSymbol_; }

private:
    bool smaller(const TreeWorkspace& work, unsigned a, unsigned b) const
    {
        return frequency_[a] < frequency_[b] || (frequency_[a] == frequency_[b] && work.depth[a] <= work.depth[b]);
    }
    void siftDown(TreeWorkspace& work, unsigned heapLength, unsigned k) const;
    void assignLengths(TreeWorkspace& work, unsigned heapMax, BlockCost& cost);
    void limitLengths(TreeWorkspace& work, int overflow, BlockCost& cost);
    unsigned extraBitsOf(unsigned symbol) const { return symbol >= extraBase_ ? extraBits_[symbol - extraBase_] : 0; }

    const unsigned symbols_;
    const unsigned maxLength_;
    const uint8_t* const extraBits_;
    const unsigned extraBase_;
    const HuffmanCode* const fixed_;
    int maxSymbol_ = -1;
    uint16_t frequency_[kHeapSize] = {};
    HuffmanCode codes_[kLiteralLengthCodes] = {};
};

}  // namespace zw
