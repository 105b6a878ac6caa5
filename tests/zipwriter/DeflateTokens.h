#pragma once

// An independent, slow reader of raw deflate streams that reports what the encoder decided:
// block types and every literal and match, with the length symbol used.

#include <cstdint>
#include <string>
#include <vector>

struct DeflateToken {
    bool isMatch;
    unsigned literal;       // literals only
    unsigned length;        // matches only
    unsigned distance;      // matches only
    unsigned lengthSymbol;  // matches only: 257..285
};

struct DeflateBlock {
    unsigned type;  // 0 stored, 1 fixed, 2 dynamic
    bool last;
    uint32_t storedLength;
    std::vector<DeflateToken> tokens;
};

// Decodes the whole stream; on a malformed stream returns false with a reason in error.
bool readDeflateBlocks(const std::vector<uint8_t>& stream, std::vector<DeflateBlock>& blocks, std::string& error);
