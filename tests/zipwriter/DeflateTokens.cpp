/*
 * Parses a raw deflate stream into blocks of literal and match tokens, without rebuilding the
 * uncompressed bytes. readDeflateBlocks walks the block headers; for both compressed types it
 * fills two Code tables, from constant lengths or through readDynamicTables, and readCodedBlock
 * then turns bits into tokens until the end-of-block symbol. One Bits cursor goes by reference
 * through all of it, so every read must happen in stream order. Running past the end sets a flag
 * in that cursor which is not cleared again, and callers test it after reading.
 */
#include "DeflateTokens.h"

#include <algorithm>

namespace {

// Indexed by length symbol minus 257. Symbol 266 gives index 9: base 13 and one extra bit, so
// length 13 or 14.
const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Code-length lengths arrive in this order, so a block that sends only four of them sets symbols
// 16, 17, 18 and 0 and leaves the others at zero.
const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Bits {
    const std::vector<uint8_t>& data;
    size_t bit = 0;
    bool overrun = false;
    // Takes bits from the low end of each byte, the first one read becoming bit 0 of the result:
    // from 0x06, get(1) is 0 and then get(2) is 3. Past the end it returns 0, which looks like
    // data, so overrun must be checked too.
    unsigned get(unsigned n)
    {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= data.size()) {
                overrun = true;
                return 0;
            }
            v |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
        }
        return v;
    }
};

// Canonical Huffman decoding, one bit at a time.
struct Code {
    std::vector<unsigned> count = std::vector<unsigned>(16, 0);
    std::vector<unsigned> symbols;
    // Lengths must be below 16. Here left counts the codes still free at each length: lengths 1,
    // 1, 1 give 2 - 3 = -1 and are refused, while an incomplete set is accepted. Call it once per
    // object, since it adds to count and symbols.
    bool build(const std::vector<unsigned>& lengths)
    {
        for (unsigned len : lengths)
            ++count[len];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len < 16; ++len) {
            left = left * 2 - static_cast<int>(count[len]);
            if (left < 0)
                return false;
        }
        for (unsigned len = 1; len < 16; ++len)
            for (unsigned s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len)
                    symbols.push_back(s);
        return true;
    }
    // Here first is the lowest code of the current length and index its place in symbols. With
    // lengths {2, 1, 2}, symbols is 1, 0, 2; bits 1, 0 miss at length 1, then code 2 equals first
    // 2 and yields symbols[1], which is 0.
    int decode(Bits& in) const
    {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len < 16; ++len) {
            code |= static_cast<int>(in.get(1));
            const int n = static_cast<int>(count[len]);
            if (code - first < n)
                return static_cast<int>(symbols[static_cast<size_t>(index + code - first)]);
            index += n;
            first = (first + n) << 1;
            code <<= 1;
            if (in.overrun)
                return -1;
        }
        return -1;
    }
};

bool readCodedBlock(Bits& in, const Code& lit, const Code& dist, DeflateBlock& block, std::string& error)
{
    for (;;) {
        const int sym = lit.decode(in);
        // A decode that ran out of data can still match a code made of zero bits, hence the
        // separate overrun test. It also catches an overrun left by the previous match's distance
        // bits.
        if (sym < 0 || in.overrun) {
            error = "bad literal/length code";
            return false;
        }
        if (sym < 256) {
            block.tokens.push_back({false, static_cast<unsigned>(sym), 0, 0, 0});
            continue;
        }
        if (sym == 256)
            return true;
        const unsigned lc = static_cast<unsigned>(sym) - 257;
        if (lc >= 29) {
            error = "bad length symbol";
            return false;
        }
        const unsigned length = kLengthBase[lc] + in.get(kLengthExtra[lc]);
        const int dsym = dist.decode(in);
        if (dsym < 0 || dsym >= 30) {
            error = "bad distance code";
            return false;
        }
        const unsigned distance = kDistBase[dsym] + in.get(kDistExtra[dsym]);
        // The symbol is kept because length 258 can be written two ways: 285, or 284 with extra
        // bits 31 (227 + 31).
        block.tokens.push_back({true, 0, length, distance, static_cast<unsigned>(sym)});
    }
}

bool readDynamicTables(Bits& in, Code& lit, Code& dist, std::string& error)
{
    const unsigned hlit = in.get(5) + 257, hdist = in.get(5) + 1, hclen = in.get(4) + 4;
    std::vector<unsigned> clen(19, 0);
    for (unsigned i = 0; i < hclen; ++i)
        clen[kOrder[i]] = in.get(3);
    Code lengthCode;
    if (!lengthCode.build(clen)) {
        error = "bad code-length code";
        return false;
    }
    std::vector<unsigned> lengths;
    // Both tables' lengths form one sequence, so a repeat may run across the border between them.
    while (lengths.size() < hlit + hdist) {
        const int sym = lengthCode.decode(in);
        if (sym < 0 || in.overrun) {
            error = "bad code length";
            return false;
        }
        if (sym < 16) {
            lengths.push_back(static_cast<unsigned>(sym));
        } else if (sym == 16) {
            if (lengths.empty()) {
                error = "repeat with no previous length";
                return false;
            }
            const unsigned prev = lengths.back();
            lengths.insert(lengths.end(), 3 + in.get(2), prev);
        } else {
            lengths.insert(lengths.end(), sym == 17 ? 3 + in.get(3) : 11 + in.get(7), 0u);
        }
    }
    if (lengths.size() != hlit + hdist) {
        error = "code lengths overrun";
        return false;
    }
    if (!lit.build(std::vector<unsigned>(lengths.begin(), lengths.begin() + hlit)) ||
        !dist.build(std::vector<unsigned>(lengths.begin() + hlit, lengths.end()))) {
        error = "over-subscribed code";
        return false;
    }
    return true;
}

}  // namespace

bool readDeflateBlocks(const std::vector<uint8_t>& stream, std::vector<DeflateBlock>& blocks, std::string& error)
{
    Bits in{stream};
    std::vector<unsigned> fixedLit(288, 8), fixedDist(30, 5);
    std::fill(fixedLit.begin() + 144, fixedLit.begin() + 256, 9u);
    std::fill(fixedLit.begin() + 256, fixedLit.begin() + 280, 7u);
    for (;;) {
        DeflateBlock block{};
        block.last = in.get(1) != 0;
        block.type = in.get(2);
        if (block.type == 0) {
            // Stored data starts on a byte boundary: bit 3 moves to 8, and bit 8 stays.
            in.bit = (in.bit + 7) & ~size_t{7};
            const unsigned len = in.get(16), nlen = in.get(16);
            if ((len ^ 0xFFFF) != nlen || in.bit / 8 + len > stream.size()) {
                error = "bad stored block";
                return false;
            }
            block.storedLength = len;
            in.bit += size_t{len} * 8;
        } else if (block.type == 1 || block.type == 2) {
            Code lit, dist;
            if (block.type == 1) {
                // These fixed lengths are never over-subscribed, so the build results need no
                // check.
                lit.build(fixedLit);
                dist.build(fixedDist);
            } else if (!readDynamicTables(in, lit, dist, error)) {
                return false;
            }
            if (!readCodedBlock(in, lit, dist, block, error))
                return false;
        } else {
            error = "reserved block type";
            return false;
        }
        blocks.push_back(block);
        if (in.overrun) {
            error = "stream ends early";
            return false;
        }
        if (block.last)
            return true;
    }
}
