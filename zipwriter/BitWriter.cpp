/*
 * Moves finished bytes from the bit accumulator into the caller's buffer and on to the flush
 * callback. Single bytes go through putByte, which empties a full buffer first, while stored data
 * skips the buffer. Both ways end in hand, which stops calling the callback once a failure is
 * recorded.
 */
#include "zipwriter/BitWriter.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word stores assume a little-endian machine");

namespace zw {

void BitWriter::start(uint8_t* buffer, uint32_t size, DeflateFlushFn flush, void* context)
{
    buffer_ = buffer;
    size_ = size;
    fill_ = 0;
    flush_ = flush;
    context_ = context;
    accumulator_ = 0;
    valid_ = 0;
    bitsSent_ = 0;
    failure_ = DeflateFailure::None;
}

void BitWriter::putByte(uint8_t byte)
{
    if (fill_ == size_)
        flushBuffer();
    // After a failure the buffer stays full: drop the byte rather than run past the buffer.
    if (fill_ == size_)
        return;
    buffer_[fill_++] = byte;
}

void BitWriter::alignToByte()
{
    while (valid_ > 0) {
        putByte(static_cast<uint8_t>(accumulator_));
        accumulator_ >>= 8;
        // valid_ is unsigned, so with 3 bits left a plain subtraction of 8 would wrap and the loop
        // would run on.
        valid_ = valid_ > 8 ? valid_ - 8 : 0;
    }
    accumulator_ = 0;
    bitsSent_ = (bitsSent_ + 7) & ~uint64_t{7};
    flushBuffer();
}

void BitWriter::putAlignedShort(uint16_t value)
{
    putByte(static_cast<uint8_t>(value));
    putByte(static_cast<uint8_t>(value >> 8));
    bitsSent_ += 16;
}

void BitWriter::passThrough(const uint8_t* bytes, uint32_t count)
{
    // Buffered bytes must leave first, or the passed bytes would overtake them in the stream.
    flushBuffer();
    hand(bytes, count);
    bitsSent_ += static_cast<uint64_t>(count) * 8;
}

void BitWriter::flushBuffer()
{
    hand(buffer_, fill_);
    if (failure_ == DeflateFailure::None)
        fill_ = 0;
}

void BitWriter::hand(const uint8_t* bytes, uint32_t count)
{
    if (count == 0 || failure_ != DeflateFailure::None)
        return;
    uint32_t remaining = count;
    flush_(context_, bytes, remaining);
    if (remaining == 0)
        return;
    fail(DeflateFailure::FlushFailed);
}

}  // namespace zw
