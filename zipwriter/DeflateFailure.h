#pragma once

// How a step of the deflate encoder went: None, or which consistency check failed. Each part
// returns it from the operation that can fail; the encoder hands the first one to its caller.

#include <cstdint>

namespace zw {

enum class DeflateFailure : uint8_t {
    None,
    BadLevel,           // the level is outside 1..8
    LengthTable,        // the length-code table does not cover 256 lengths
    DistanceTable,      // the near distance-code table does not cover 256 distances
    FarDistanceTable,   // the far distance-code table does not cover 256 entries
    BadMatch,           // a match's length or distance is outside what deflate can send
    BadDistanceCode,    // a buffered match has no distance code
    RepeatCount,        // a run of repeated code lengths is outside 3..6
    BitCounts,          // a tree's code lengths do not fill the code space
    TooFewCodes,        // a dynamic header would send fewer codes than the format allows
    TooManyCodes,       // or more
    CompressedSize,     // the bits sent differ from the block costs counted
    InvalidLength,      // a send of a code length outside 1..15
    FlushFailed,        // the flush callback did not take the bytes
    NoRoom,             // the window had no room for a read
    FutureCandidate,    // a hash chain led to a position not yet reached
    WildScan,           // a match compare ran past the window
    ShortLookahead,     // a search started too close to the window's end
};

// The text the consistency checks have always recorded, for logs and tool messages.
inline const char* deflateFailureMessage(DeflateFailure failure)
{
    switch (failure) {
    case DeflateFailure::None: return nullptr;
    case DeflateFailure::BadLevel: return "bad pack level";
    case DeflateFailure::LengthTable: return "ct_init: length != 256";
    case DeflateFailure::DistanceTable: return "ct_init: dist != 256";
    case DeflateFailure::FarDistanceTable: return "ct_init: 256+dist != 512";
    case DeflateFailure::BadMatch: return "ct_tally: bad match";
    case DeflateFailure::BadDistanceCode: return "bad d_code";
    case DeflateFailure::RepeatCount: return " 3_6?";
    case DeflateFailure::BitCounts: return "inconsistent bit counts";
    case DeflateFailure::TooFewCodes: return "not enough codes";
    case DeflateFailure::TooManyCodes: return "too many codes";
    case DeflateFailure::CompressedSize: return "bad compressed size";
    case DeflateFailure::InvalidLength: return "invalid length";
    case DeflateFailure::FlushFailed: return "flush failed";
    case DeflateFailure::NoRoom: return "more < 2";
    case DeflateFailure::FutureCandidate: return "no future";
    case DeflateFailure::WildScan: return "wild scan";
    case DeflateFailure::ShortLookahead: return "insufficient lookahead";
    }
    return "unknown failure";
}

}  // namespace zw
