#include <gtest/gtest.h>

#include "engine/audio/ZelvoMd5.h"

namespace
{
String hex (const ZelvoMd5::Digest& digest)  { return String::toHexString (digest.data(), (int) digest.size(), 0); }

String md5Of (const std::string& text, size_t piece)
{
    ZelvoMd5 md5;

    for (size_t at = 0; at < text.size(); at += piece)
        md5.update (reinterpret_cast<const uint8*> (text.data()) + at, std::min (piece, text.size() - at));

    return hex (md5.finish());
}
} // namespace

// The test suite of RFC 1321 and lengths about the padding's edges (digests from
// Python's hashlib), fed whole and in pieces that cross the 64-byte blocks
// unevenly: from 56 bytes on, the length field takes a block of its own.
TEST (Md5, GivesTheDigestsOfTheRfcSuiteWhateverThePieces)
{
    const std::pair<std::string, const char*> cases[] {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
        { std::string (55, 'x'), "04364420e25c512fd958a70738aa8f72" },
        { std::string (56, 'x'), "668a72d5ba17f08e62dabcafad6db14b" },
        { std::string (64, 'x'), "c1bb4f81d892b2d57947682aeb252456" },
        { std::string (1000, 'x'), "398533d48111e9f664b1f64cb10c4b63" },
    };

    for (auto& [text, expected] : cases)
        for (size_t piece : { text.size() + 1, (size_t) 1, (size_t) 7, (size_t) 63 })
            EXPECT_EQ (String (expected), md5Of (text, piece)) << text.size() << " bytes in pieces of " << piece;
}
