#pragma once

// Turns one input byte stream into one raw deflate stream (no zlib or gzip wrapper). The
// object holds all of its state, so one allocation serves any number of streams in turn.
// An encoder belongs to one thread at a time.

#include <cstdint>

#include "zipwriter/BitWriter.h"
#include "zipwriter/BlockWriter.h"
#include "zipwriter/DeflateFailure.h"
#include "zipwriter/DeflateStreamIo.h"
#include "zipwriter/MatchFinder.h"

namespace zw {

// How a stream ended: its size in bytes (equal to the bytes handed to flush), or the first
// failed check, after which the stream is incomplete and streamBytes is 0.
struct DeflateResult {
    uint64_t streamBytes;
    DeflateFailure failure;

    bool ok() const { return failure == DeflateFailure::None; }
    // Null when ok.
    const char* message() const { return deflateFailureMessage(failure); }
};

class DeflateEncoder {
public:
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 8;

    DeflateEncoder();
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    // Compresses everything read delivers at level (1..8; 8 is what archives use), writing
    // through output (outputSize bytes, handed to flush whenever full). Marks the compression
    // level in generalPurposeFlags. Any failure (a bad level, a refused flush, a failed
    // consistency check) stops the stream at once, within the current block.
    DeflateResult encode(int level, DeflateReadFn read, DeflateFlushFn flush, void* context, uint8_t* output,
                         uint32_t outputSize, uint16_t& generalPurposeFlags);

private:
    DeflateResult parseLazy();
    DeflateResult parseGreedy();
    BlockFlush flushBlock(bool last);
    DeflateFailure endBlock(Tally tally, uint32_t tallyPosition);
    DeflateResult finish();
    static DeflateResult failed(DeflateFailure failure) { return {0, failure}; }
    int64_t blockBytes() const { return static_cast<int64_t>(matcher_.position()) - matcher_.blockStart(); }

    BitWriter bits_;
    BlockWriter blocks_;
    MatchFinder matcher_;
};

}  // namespace zw
