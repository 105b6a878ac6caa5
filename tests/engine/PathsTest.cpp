/*
 * Sends raw file name bytes through a path string and back, then checks the text shown for that
 * path.
 */
#include <gtest/gtest.h>

#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoStatusText.h"

// Every byte string comes back as it went in, and what is no UTF-8 shows as its bytes.
TEST (Paths, KeepTheBytesOfANameThatIsNotUtf8)
{
    // A doubled backslash in `shown` is literal text: byte 0xe9 is expected as four characters.
    struct Case { const char* what; std::string bytes; const char* shown; };
    // Decoded loosely, c0 af would give 0x2f, a slash, and ed b3 a9 the surrogate U+DCE9; UTF-8
    // forbids both, so their bytes are shown.
    const Case cases[] = {
        { "UTF-8", "/m/caf\xc3\xa9.wav", "/m/caf\xc3\xa9.wav" },
        { "Latin-1", "/m/caf\xe9.wav", "/m/caf\\xe9.wav" },
        { "Latin-1 at the end", "/m/caf\xe9", "/m/caf\\xe9" },
        { "a cut character", "/m/\xe2\x82.wav", "/m/\\xe2\\x82.wav" },
        { "an overlong slash", "/m/\xc0\xaf.wav", "/m/\\xc0\\xaf.wav" },
        { "an encoded surrogate", "/m/\xed\xb3\xa9.wav", "/m/\\xed\\xb3\\xa9.wav" },
        { "four bytes", "/m/\xf0\x9f\x8e\xb5.wav", "/m/\xf0\x9f\x8e\xb5.wav" },
    };

    for (auto& c : cases)
    {
        const auto path = ZelvoPaths::fromNative (c.bytes.c_str());
        EXPECT_EQ (c.bytes, ZelvoPaths::native (path)) << c.what;
        // The bytes must also survive being held in a File.
        EXPECT_EQ (c.bytes, ZelvoPaths::native (File (path))) << c.what;
        EXPECT_EQ (String::fromUTF8 (c.shown), ZelvoStatusText::printable (path)) << c.what;
    }
}
