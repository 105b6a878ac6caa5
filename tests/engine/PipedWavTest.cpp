#include <gtest/gtest.h>

#include "TestFixtures.h"

using namespace fixtures;

namespace
{
const int64 riffSizeAt = 4, dataSizeAt = 40;   // in the plain 44-byte header writeWav writes

void putField (MemoryBlock& data, int64 at, uint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[(size_t) at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

// A 16-bit WAV of `source` as a writer that could not go back would leave it:
// the sizes of its header replaced, and `cut` bytes of its end missing.
void writePipedWav (const File& file, const Pcm& source, std::optional<uint32> riffSize, std::optional<uint32> dataSize,
                    size_t cut = 0)
{
    writeWav (file, source);
    MemoryBlock data;
    file.loadFileAsData (data);

    if (riffSize)
        putField (data, riffSizeAt, *riffSize);
    if (dataSize)
        putField (data, dataSizeAt, *dataSize);

    file.replaceWithData (data.getData(), data.getSize() - cut);
}

// Converts dir/in.wav to dir/out.<format>, with that format chosen.
bool wavTo (Conversion& c, const String& format)
{
    c.settings->setEncodeFormat (format);
    return c.toFile (c.dir / "in.wav", c.dir / ("out." + format), StreamConversion::wavToTarget);
}

// The frames the reference decoder gets from the Ogg output.
int64 oggFrames (const Conversion& c)
{
    if (! run ({ "oggdec", "-Q", "-o", (c.dir / "ogg.wav").getFullPathName(), (c.dir / "out.ogg").getFullPathName() }))
        return -1;

    return readWav (c.dir / "ogg.wav").value_or (Pcm()).frames();
}
} // namespace

// Written to a pipe, a WAV keeps the placeholders its writer put in first; a
// file cut short keeps its announced size. Either way the data chunk is the
// last one, and its samples run to the end of the file, whole frames only.
TEST (PipedWav, IsReadToTheEndOfTheFile)
{
    struct Case { const char* what; std::optional<uint32> riffSize, dataSize; size_t cut; int64 frames; };
    const int64 frames = 30000;   // 4 bytes each
    const Case cases[] = {
        { "placeholders 0x7ffff000", 0x7ffff024, 0x7ffff000, 0, frames },
        { "placeholders 0xffffffff", 0xffffffff, 0xffffffff, 0, frames },
        { "placeholders 0", 0, 0, 0, frames },
        { "data size 0 under a true RIFF size", {}, 0, 0, frames },
        { "cut in a frame", {}, {}, 4 * 1000 + 3, frames - 1001 },
        { "placeholders, cut in a frame", 0xffffffff, 0xffffffff, 2, frames - 1 },
    };

    for (auto& c : cases)
    {
        Conversion conversion;
        const auto source = noise (2, frames, 16, 44100);
        writePipedWav (conversion.dir / "in.wav", source, c.riffSize, c.dataSize, c.cut);

        ASSERT_TRUE (wavTo (conversion, "flac")) << c.what << ": " << conversion.last.reason;
        expectSameSamples (firstFrames (source, c.frames), decodeFlac (conversion.dir / "out.flac"), c.what);
        EXPECT_FLOAT_EQ (1.0f, conversion.host.steps.back().progress) << c.what;

        ASSERT_TRUE (wavTo (conversion, "ogg")) << c.what << ": " << conversion.last.reason;
        EXPECT_EQ (c.frames, oggFrames (conversion)) << c.what;
    }
}

// A data chunk with more chunks after it is no stream's: a size past the end
// is a file cut short, a size of 0 a file without audio.
TEST (PipedWav, DataFollowedByOtherChunksKeepsItsSize)
{
    struct Case { const char* what; bool emptyData; size_t cut; const char* reason; };
    const Case cases[] = {
        { "cut in the data", false, 20000, "the file ends before its header says" },
        { "data of size 0", true, 0, "the file holds no audio" },
    };

    for (auto& c : cases)
    {
        Conversion conversion;
        const auto file = conversion.dir / "in.wav";
        writeWav (file, noise (2, c.emptyData ? 0 : 10000, 16, 44100));
        MemoryBlock data;
        file.loadFileAsData (data);
        data.append ("LIST\x0c\x00\x00\x00INFOISFT\x00\x00\x00\x00", 20);
        putField (data, riffSizeAt, (uint32) data.getSize() - 8);

        file.replaceWithData (data.getData(), data.getSize() - (c.cut > 0 ? 20 + c.cut : 0));
        EXPECT_FALSE (wavTo (conversion, "flac")) << c.what;
        EXPECT_EQ (String (c.reason), conversion.last.reason) << c.what;
    }
}
