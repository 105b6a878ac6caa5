// libFuzzer target: whatever the encoder writes, at any level and with any pattern of short
// reads, zlib must inflate back to the input.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/ZipFormat.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t chunk;
    unsigned reads;
    Bytes output;
};

uint32_t readInput(void* context, uint8_t* destination, uint32_t maxCount)
{
    auto* in = static_cast<Input*>(context);
    size_t n = std::min<size_t>(maxCount, in->size - in->at);
    if (in->chunk != 0)
        n = std::min<size_t>(n, 1 + (in->reads++ * 131u) % in->chunk);
    if (n != 0)
        std::memcpy(destination, in->data + in->at, n);
    in->at += n;
    return static_cast<uint32_t>(n);
}

void flushOutput(void* context, const uint8_t* bytes, uint32_t& count)
{
    auto& out = static_cast<Input*>(context)->output;
    out.insert(out.end(), bytes, bytes + count);
    count = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* encoder = new zw::DeflateEncoder;
    if (size < 1)
        return 0;
    const int level = 1 + data[0] % 8;
    // Inputs repeat themselves (up to 64 times) to reach past the window edges without huge
    // corpus entries.
    const size_t repeats = size_t{1} << ((data[0] >> 3) % 7);
    Bytes input;
    for (size_t r = 0; r < repeats; ++r)
        input.insert(input.end(), data + 1, data + size);
    for (size_t i = 0; i < input.size(); i += 7)
        input[i] = static_cast<uint8_t>(input[i] + i / 40000);

    Input in{input.data(), input.size(), 0, static_cast<size_t>(data[0] >> 5) * 900, 0, {}};
    uint8_t buffer[zw::kIoBufferSize];
    uint16_t flags = 0;
    const uint64_t size64 = encoder->encode(level, readInput, flushOutput, &in, buffer, sizeof buffer, flags);
    Bytes back;
    if (encoder->error() != nullptr || size64 != in.output.size() || !inflateRaw(in.output, back) || back != input)
        std::abort();
    return 0;
}
