/*
 * Appends integers and raw bytes at a moving cursor, splitting wide values into halves, low half
 * first, so the layout does not depend on the host's byte order.
 */
#pragma once

// Little-endian record assembly into a caller's buffer, which must be large enough.

#include <cstdint>
#include <cstring>

namespace zw {

class RecordBytes {
public:
    explicit RecordBytes(uint8_t* buffer) : start_(buffer), at_(buffer) {}
    void u8(uint8_t v) { *at_++ = v; }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    // For example, 0x04034B50 goes out as 50 4B 03 04.
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void bytes(const void* data, uint32_t count)
    {
        std::memcpy(at_, data, count);
        at_ += count;
    }
    // The distance the cursor has moved, hence the record's length so far.
    uint32_t size() const { return static_cast<uint32_t>(at_ - start_); }

private:
    uint8_t* const start_;
    uint8_t* at_;
};

}  // namespace zw
