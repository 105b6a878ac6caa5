/*
 * Computes a CRC-32 byte by byte through a 256-entry table built at compile time.
 */
#include "zipwriter/Crc32.h"

#include <array>

namespace zw {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Each entry is the effect of shifting one byte value out, bit by bit.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

inline uint32_t step(uint32_t c, uint8_t byte) { return kTable[(c ^ byte) & 0xFF] ^ (c >> 8); }

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size)
{
    // Undoes the final inversion of the previous call, so chunks chain: "a" and then "b" gives the
    // same result as "ab".
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (; size >= 8; size -= 8, data += 8) {
        c = step(c, data[0]);
        c = step(c, data[1]);
        c = step(c, data[2]);
        c = step(c, data[3]);
        c = step(c, data[4]);
        c = step(c, data[5]);
        c = step(c, data[6]);
        c = step(c, data[7]);
    }
    for (; size != 0; --size)
        c = step(c, *data++);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace zw
