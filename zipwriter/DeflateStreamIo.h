#pragma once

// The two callbacks through which a deflate stream meets its caller.

#include <cstdint>

namespace zw {

// Delivers up to maxCount input bytes into destination and returns how many it delivered.
// 0 or kReadEnded means the input has ended.
using DeflateReadFn = uint32_t (*)(void* context, uint8_t* destination, uint32_t maxCount);
constexpr uint32_t kReadEnded = 0xFFFFFFFFu;

// Takes count output bytes. On success it sets count to 0; leaving count unchanged reports
// that the bytes could not be written.
using DeflateFlushFn = void (*)(void* context, const uint8_t* bytes, uint32_t& count);

}  // namespace zw
