/*
 * Compares crc32Update with zlib's checksum, for whole buffers of several sizes and for one buffer
 * fed in uneven pieces.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zipwriter/Crc32.h"

TEST(Crc32, MatchesZlibWholeAndInChunks)
{
    const Bytes data = randomBytes(100003, 12);
    EXPECT_EQ(zw::crc32Update(0, data.data(), 0), 0u);
    for (size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{4096}, data.size()}) {
        const Bytes part(data.begin(), data.begin() + static_cast<long>(size));
        EXPECT_EQ(zw::crc32Update(0, part.data(), part.size()), zlibCrc(part)) << size;
    }
    uint32_t crc = 0;
    // Steps run 1, 4, 13, 40, 121, 364, 93 and so on; the + 1 keeps them from reaching zero.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 1000 + 1)
        crc = zw::crc32Update(crc, data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(crc, zlibCrc(data));
}
