#pragma once

#include <juce_core/juce_core.h>

#include <array>

using namespace juce;

// The MD5 message digest (RFC 1321), fed in pieces of any size.
class ZelvoMd5
{
public:
    using Digest = std::array<uint8, 16>;

    ZelvoMd5() = default;

    void update (const uint8* data, size_t size) noexcept;
    // The digest of everything fed so far; the object is spent afterwards.
    Digest finish() noexcept;

private:
    void transform (const uint8* block) noexcept;

    uint32 state[4] { 0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u };
    uint64 length = 0;   // bytes fed
    uint8 pending[64] {};
    size_t pendingSize = 0;
};
