// libFuzzer target: whatever the encoder writes, at any level and with any pattern of short
// reads, zlib must inflate back to the input.

#include <cstdlib>

#include "TestSupport.h"
#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/ZipFormat.h"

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

    MemoryStream in;
    in.input = &input;
    in.chunk = static_cast<size_t>(data[0] >> 5) * 900;
    uint8_t buffer[zw::kIoBufferSize];
    uint16_t flags = 0;
    const zw::DeflateResult result = encoder->encode(level, readMemory, flushMemory, &in, buffer, sizeof buffer, flags);
    Bytes back;
    if (!result.ok() || result.streamBytes != in.output.size() || !inflateRaw(in.output, back) || back != input)
        std::abort();
    return 0;
}
