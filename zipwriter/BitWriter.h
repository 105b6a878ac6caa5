#pragma once

// Packs deflate codes least significant bit first into the caller's output buffer and hands
// every full buffer to the flush callback. Bits gather in a 64-bit accumulator so that four
// bytes leave per store; the byte stream is the same as with any narrower accumulator.
// Single sends stay branch-light, so a failure is kept (the first one) until the block writer
// that owns this writer takes it with failure() at the end of its block.

#include <cstdint>
#include <cstring>

#include "zipwriter/DeflateFailure.h"
#include "zipwriter/DeflateStreamIo.h"

namespace zw {

class BitWriter {
public:
    void start(uint8_t* buffer, uint32_t size, DeflateFlushFn flush, void* context);

    // Sends the low `length` bits of value; length must be 1 to 15.
    void send(uint32_t value, unsigned length)
    {
        if (length - 1 >= 15) {
            fail(DeflateFailure::InvalidLength);
            return;
        }
        accumulator_ |= static_cast<uint64_t>(value) << valid_;
        valid_ += length;
        bitsSent_ += length;
        if (valid_ >= 32)
            emitWord();
    }

    // Many unchecked sends in a row (a block's symbols), with the pending bits held in locals
    // until the run ends: a store into the output buffer may alias the writer's own fields, so
    // sends through the writer reload and store them every time.
    class Run {
    public:
        explicit Run(BitWriter& writer)
            : writer_(writer), accumulator_(writer.accumulator_), valid_(writer.valid_), startValid_(writer.valid_)
        {
        }
        ~Run()
        {
            writer_.accumulator_ = accumulator_;
            writer_.valid_ = valid_;
            writer_.bitsSent_ += uint64_t{32} * words_ + valid_ - startValid_;
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // Sends the low `length` bits of value, 1 to 32 of them, unchecked: for codes built here
        // that join a Huffman code with its extra bits. Fewer than 32 bits stay pending between
        // sends, so the accumulator never overflows.
        void send(uint32_t value, unsigned length)
        {
            accumulator_ |= static_cast<uint64_t>(value) << valid_;
            valid_ += length;
            if (valid_ >= 32) {
                writer_.putWord(static_cast<uint32_t>(accumulator_));
                accumulator_ >>= 32;
                valid_ -= 32;
                ++words_;
            }
        }

    private:
        BitWriter& writer_;
        uint64_t accumulator_;
        unsigned valid_;
        // The bits sent are counted by the words that left, not per send.
        const unsigned startValid_;
        uint32_t words_ = 0;
    };

    // Pads to a byte boundary and hands everything buffered to the flush callback.
    void alignToByte();
    // After alignToByte: one 16-bit value, low byte first.
    void putAlignedShort(uint16_t value);
    // After alignToByte: passes bytes to the flush callback without copying them.
    void passThrough(const uint8_t* bytes, uint32_t count);

    uint64_t bitsSent() const { return bitsSent_; }
    // None, or the first failure since start: a bad send or a flush the callback refused.
    DeflateFailure failure() const { return failure_; }

private:
    void emitWord()
    {
        putWord(static_cast<uint32_t>(accumulator_));
        accumulator_ >>= 32;
        valid_ -= 32;
    }
    void putWord(uint32_t word)
    {
        if (size_ - fill_ >= 4) {
            std::memcpy(buffer_ + fill_, &word, 4);
            fill_ += 4;
        } else {
            for (unsigned i = 0; i < 4; ++i)
                putByte(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    void putByte(uint8_t byte);
    void flushBuffer();
    void hand(const uint8_t* bytes, uint32_t count);
    void fail(DeflateFailure failure)
    {
        if (failure_ == DeflateFailure::None)
            failure_ = failure;
    }

    uint8_t* buffer_ = nullptr;
    uint32_t size_ = 0;
    uint32_t fill_ = 0;
    DeflateFlushFn flush_ = nullptr;
    void* context_ = nullptr;
    uint64_t accumulator_ = 0;
    unsigned valid_ = 0;
    uint64_t bitsSent_ = 0;
    // Any failure ends the output: a broken stream is not handed on.
    DeflateFailure failure_ = DeflateFailure::None;
};

}  // namespace zw
