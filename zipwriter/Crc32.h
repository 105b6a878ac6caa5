#pragma once

// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, pre- and post-inverted),
// updated chunk by chunk.

#include <cstddef>
#include <cstdint>

namespace zw {

// Continues crc (0 for a fresh start) over size bytes of data.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace zw
