#pragma once

// Turns one input byte stream into one raw deflate stream (no zlib or gzip wrapper). The
// object holds all of its state, so one allocation serves any number of streams in turn.
// An encoder belongs to one thread at a time.

#include <cstdint>

#include "zipwriter/BitWriter.h"
#include "zipwriter/BlockWriter.h"
#include "zipwriter/DeflateStreamIo.h"
#include "zipwriter/MatchFinder.h"

namespace zw {

class DeflateEncoder {
public:
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 8;

    DeflateEncoder();
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    // Compresses everything read delivers at level (1..8; 8 is what archives use), writing
    // through output (outputSize bytes, handed to flush whenever full) and returns the stream's
    // size in bytes, which equals the bytes handed to flush. Marks the compression level in
    // generalPurposeFlags. Afterwards error() is null on success, else the failed check; a
    // failed flush stops the stream at once.
    uint64_t encode(int level, DeflateReadFn read, DeflateFlushFn flush, void* context, uint8_t* output,
                    uint32_t outputSize, uint16_t& generalPurposeFlags);

    const char* error() const { return error_; }

private:
    uint64_t parseLazy();
    uint64_t parseGreedy();
    uint64_t flushBlock(bool last);
    bool flushBlockOk();
    int64_t blockBytes() const { return static_cast<int64_t>(matcher_.position()) - matcher_.blockStart(); }

    const char* error_ = nullptr;
    BitWriter bits_;
    BlockWriter blocks_;
    MatchFinder matcher_;
};

}  // namespace zw
