/*
 * Runs conversions between WAV, FLAC and Ogg on generated audio and compares the results with the
 * command line tools flac, metaflac, oggenc, oggdec and vorbiscomment, which must be installed. A
 * typical test writes a source into a temporary folder, converts it through a Conversion, then
 * looks at the output, at the reason in `last` and at the steps its host recorded. Tests of
 * failures also check the older target and the folder's file names, so their helpers must remove
 * what they create on the way. Damaged files are good ones patched at fixed header offsets.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

#include "FlacDecodeFault.h"
#include "TestFixtures.h"
#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/audio/ZelvoInterleavedWavWriter.h"

using namespace fixtures;

//==============================================================================
struct Layout
{
    // The three values also make up the name of the test case.
    int bits, channels, sampleRate;
};

// Each Layout runs as a test of its own, so one that fails does not hide the others.
class LosslessRoundTrip : public testing::TestWithParam<Layout> {};

// WAV -> FLAC is checked by the reference decoder, FLAC -> WAV by our own reader;
// full-range noise with both extremes is what a float detour gets wrong.
TEST_P (LosslessRoundTrip, ReproducesEverySample)
{
    const auto layout = GetParam();
    Conversion c;
    const auto source = noise (layout.channels, 10000, layout.bits, layout.sampleRate);
    writeWav (c.dir / "in.wav", source);

    // An ASSERT, because the steps below read the file this one writes.
    ASSERT_TRUE (c.toFile (c.dir / "in.wav", c.dir / "in.flac", StreamConversion::wavToTarget))
        << c.last.reason;
    expectSameSamples (source, decodeFlac (c.dir / "in.flac"));

    ASSERT_TRUE (c.toFile (c.dir / "in.flac", c.dir / "back.wav", StreamConversion::flacToWav));
    // A file that can't be read is compared as an empty Pcm, instead of reaching into an empty
    // optional.
    expectSameSamples (source, readWav (c.dir / "back.wav").value_or (Pcm()));
}

// Covers 16 and 24 bits, 1, 2 and 6 channels, and rates from 8000 to 192000 Hz, without running
// every combination.
INSTANTIATE_TEST_SUITE_P (Layouts, LosslessRoundTrip,
                          testing::Values (Layout { 16, 1, 8000 }, Layout { 16, 2, 44100 },
                                           Layout { 16, 6, 48000 }, Layout { 16, 2, 192000 },
                                           Layout { 24, 1, 96000 }, Layout { 24, 2, 44100 },
                                           Layout { 24, 6, 192000 }, Layout { 24, 2, 8000 }),
                          [] (const auto& testInfo)
                          {
                              // GoogleTest takes only letters, digits and underscores in these
                              // names, for example 24bit_2ch_44100.
                              return std::to_string (testInfo.param.bits) + "bit_" + std::to_string (testInfo.param.channels)
                                   + "ch_" + std::to_string (testInfo.param.sampleRate);
                          });

TEST (FlacToWav, DecodesTheReferenceEncodersFilesExactly)
{
    Conversion c;
    const auto source = noise (2, 30000, 24, 96000);
    writeWav (c.dir / "in.wav", source);
    // -8 is the tool's strongest preset and -s keeps it quiet.
    ASSERT_TRUE (run ({ "flac", "-s", "-8", "-o", (c.dir / "ref.flac").getFullPathName(),
                        (c.dir / "in.wav").getFullPathName() }));

    ASSERT_TRUE (c.toFile (c.dir / "ref.flac", c.dir / "out.wav", StreamConversion::flacToWav));
    expectSameSamples (source, readWav (c.dir / "out.wav").value_or (Pcm()));
}

namespace
{
int validBitsOf (const File& wav)
{
    MemoryBlock data;
    wav.loadFileAsData (data);
    // With the format chunk right behind the 12-byte RIFF header, its tag is at byte 20 and the
    // valid bits 18 bytes further, at 38. 0xfffe is the extensible format; another tag, or a file
    // too short to hold the field, gives 0.
    return data.getSize() > 40 && ByteOrder::littleEndianShort (static_cast<const char*> (data.getData()) + 20) == 0xfffe
         ? (int) ByteOrder::littleEndianShort (static_cast<const char*> (data.getData()) + 38) : 0;
}
} // namespace

// FLAC holds integers of any depth up to 32 bits: each becomes integer PCM WAV
// in the next whole container (the extensible format), its depth in the
// valid-bits field, every sample exact, full scale included.
TEST (FlacToWav, EveryDepthBecomesExactIntegerWav)
{
    // Each pair is the depth and the next whole number of bytes that holds it, so 12 and 15 both
    // go into 16.
    for (auto [bits, container] : { std::pair { 32, 32 }, { 12, 16 }, { 15, 16 }, { 20, 24 } })
    {
        Conversion c;
        auto samples = noise (2, 5000, bits, 48000);
        // The values are scaled to the container just below, so the Pcm has to call itself that
        // deep.
        samples.bits = container;

        // Moves each sample to the top of its container, where WAV keeps the valid bits: 12 bits
        // in 16 shift by 4, so 2047 becomes 32752. The shift is done unsigned, as shifting a
        // negative value left is not defined before C++20.
        for (auto& channel : samples.ints)
            for (auto& v : channel)
                v = (int32_t) ((uint32_t) v << (container - bits));

        writeExtensibleWav (c.dir / "in.wav", samples, bits, samples.channels() == 1 ? 4 : 3);
        // --lax allows files outside the streamable subset. A depth such as 15 needs it, as FLAC's
        // frame header has no code for it and refers to STREAMINFO.
        ASSERT_TRUE (run ({ "flac", "-s", "--lax", "-o", (c.dir / "in.flac").getFullPathName(), (c.dir / "in.wav").getFullPathName() }));

        ASSERT_TRUE (c.toFile (c.dir / "in.flac", c.dir / "out.wav", StreamConversion::flacToWav)) << bits << ": " << c.last.reason;
        auto out = readWav (c.dir / "out.wav");
        ASSERT_TRUE (out.has_value()) << bits;
        // 32 bits could be float as well as integer, and the samples alone would not name the
        // difference so plainly.
        EXPECT_FALSE (out->isFloat) << bits;
        expectSameSamples (samples, *out, String (bits) + " bits");
        EXPECT_EQ (bits, validBitsOf (c.dir / "out.wav"));
        // A check of the source itself: when this fails too, the FLAC file differs from the
        // samples already before our conversion.
        EXPECT_EQ (samples.ints, decodeFlac (c.dir / "in.flac").ints) << "the source as the reference decoder reads it";
    }
}

//==============================================================================
struct Depth
{
    // `bits` are the valid ones, `container` the space each sample takes in the WAV. Where they
    // are equal the test writes a plain header, otherwise an extensible one.
    int bits, container;
};

class WavToFlacDepth : public testing::TestWithParam<Depth> {};

namespace
{
// The samples at the top of containers of `container` bits, as WAV stores them.
Pcm inContainers (Pcm pcm, int container)
{
    for (auto& channel : pcm.ints)
        for (auto& v : channel)
            v = (int32_t) ((uint32_t) v << (container - pcm.bits));

    // Set after the loops, whose shift still needs the old depth. `pcm` is a copy, so the caller's
    // samples keep theirs.
    pcm.bits = container;
    return pcm;
}

// 12 gives 19 / 8 * 8 = 16, while 24 gives 31 / 8 * 8 = 24 and stays.
int roundedUpToBytes (int bits)  { return (bits + 7) / 8 * 8; }
} // namespace

// Every integer depth FLAC holds goes into FLAC at that depth, whatever the
// containers: 8-bit WAV's unsigned samples, the valid bits of the extensible
// header, 32 bits. The reference tools check the file and read its samples
// back; our own FLAC to WAV gives the same samples again.
TEST_P (WavToFlacDepth, KeepsTheDepthAndEverySample)
{
    const auto [bits, container] = GetParam();
    Conversion c;
    // Longer than the chunks the signature of the FLAC is taken in when read back.
    const auto samples = noise (2, 40000, bits, 48000);
    const auto flac = (c.dir / "in.flac").getFullPathName();

    // A plain header has no field for valid bits, so a depth below its container needs the
    // extensible one.
    if (bits == container)
        writeWav (c.dir / "in.wav", samples);
    else
        writeExtensibleWav (c.dir / "in.wav", inContainers (samples, container), bits, 3);

    ASSERT_TRUE (c.toFile (c.dir / "in.wav", c.dir / "in.flac", StreamConversion::wavToTarget)) << c.last.reason;
    // -t decodes the whole file without writing it, and checks its frames and its MD5 signature.
    EXPECT_TRUE (run ({ "flac", "-s", "-t", flac }));
    String shownBits;
    EXPECT_TRUE (run ({ "metaflac", "--show-bps", flac }, &shownBits));
    // The tool ends its answer with a line break, which trim removes.
    EXPECT_EQ (String (bits), shownBits.trim());
    // Worked out from the depth, not from the source's container: 24 bits that came in 32 are
    // expected back in 24.
    const auto expected = inContainers (samples, roundedUpToBytes (bits));
    expectSameSamples (expected, decodeFlac (c.dir / "in.flac"), "the reference decoder's");

    ASSERT_TRUE (c.toFile (c.dir / "in.flac", c.dir / "back.wav", StreamConversion::flacToWav)) << c.last.reason;
    // Compared with the original samples, not with the reference decoder's result, so both
    // decoders are held to the same source.
    expectSameSamples (expected, readWav (c.dir / "back.wav").value_or (Pcm()), "ours");
}

// 24 in 32 is the case whose container is a whole byte larger than needed: the FLAC has to follow
// the valid bits there, not the container.
INSTANTIATE_TEST_SUITE_P (Depths, WavToFlacDepth,
                          testing::Values (Depth { 8, 8 }, Depth { 12, 16 }, Depth { 15, 16 }, Depth { 16, 16 },
                                           Depth { 20, 24 }, Depth { 24, 24 }, Depth { 24, 32 }, Depth { 32, 32 }),
                          [] (const auto& testInfo)
                          {
                              // Both numbers are needed, as 24 bits appear in two containers:
                              // 24in24 and 24in32.
                              return std::to_string (testInfo.param.bits) + "in" + std::to_string (testInfo.param.container);
                          });

// The encoder decodes what it wrote and compares: a difference fails the
// conversion, whether found while encoding or in the last frames at its finish,
// and leaves no FLAC behind.
TEST (WavToFlac, AFailedCheckOfTheEncodersOwnOutputLeavesNoFlac)
{
    // 1000 frames are fewer than FLAC's usual block of 4096, so they would first be encoded at the
    // finish. 20000 fill several blocks, so a difference can show while encoding.
    for (const int64 frames : { 1000, 20000 })
    {
        Conversion c;
        writeWav (c.dir / "in.wav", noise (2, frames, 16, 44100));
        const auto target = c.dir / "target";
        target.replaceWithText ("old target");

        {
            // Lives for this block alone, so it is gone before the checks below.
            FlacDecodeFault fault;
            EXPECT_FALSE (c.toFile (c.dir / "in.wav", target, StreamConversion::wavToTarget)) << frames;
        }

        EXPECT_TRUE (c.last.reason.startsWith ("the FLAC encoder's check of its own output failed")) << c.last.reason;
        EXPECT_EQ (String ("old target"), target.loadFileAsString());
        // The list of names also shows that no temporary file is left beside the old target.
        EXPECT_EQ (StringArray ({ "in.wav", "target" }), c.dir.fileNames());
    }
}

//==============================================================================
struct ProgressCase
{
    // `frames` is the length of the source and `blockFrames` the buffer size set for it;
    // `expected` lists each step in order.
    int64 frames;
    int blockFrames;
    std::vector<Step> expected;
};

class ProgressSequence : public testing::TestWithParam<ProgressCase> {};

TEST_P (ProgressSequence, NotifiesAfterEveryBlockWithTheBlocksFirstFrame)
{
    const auto& p = GetParam();
    // Settings are given as text, hence the String around the number.
    Conversion c (values ({ { "defaultBufferSize", String (p.blockFrames) } }));
    writeWav (c.dir / "in.wav", noise (2, p.frames, 16, 44100));

    ASSERT_TRUE (c.toFile (c.dir / "in.wav", c.dir / "in.flac", StreamConversion::wavToTarget));
    // Must hold before the loop, which indexes both lists by the same i.
    ASSERT_EQ (p.expected.size(), c.host.steps.size());

    for (size_t i = 0; i < p.expected.size(); ++i)
    {
        // Compared as floats with a small tolerance, as 1/3 has no exact value; positions are
        // integers and must match exactly.
        EXPECT_FLOAT_EQ (p.expected[i].progress, c.host.steps[i].progress) << "step " << i;
        EXPECT_EQ (p.expected[i].position, c.host.steps[i].position) << "step " << i;
        EXPECT_EQ (p.frames, c.host.steps[i].length) << "step " << i;
    }
}

// For 10000 frames in blocks of 4096 the blocks start at 0, 4096 and 8192. The second reports 4096
// / 10000 = 0.4096, but the last reports 1.0, not 0.8192. A source that fits one block therefore
// has a single step, 1.0 at position 0.
INSTANTIATE_TEST_SUITE_P (Blocks, ProgressSequence,
                          testing::Values (ProgressCase { 10000, 4096, { { 0.0f, 0 }, { 0.4096f, 4096 }, { 1.0f, 8192 } } },
                                           ProgressCase { 8192, 4096, { { 0.0f, 0 }, { 1.0f, 4096 } } },
                                           ProgressCase { 100, 4096, { { 1.0f, 0 } } },
                                           ProgressCase { 3, 1, { { 0.0f, 0 }, { 1.0f / 3.0f, 1 }, { 1.0f, 2 } } }));

// The same sequence from every conversion, whatever reader and writer it uses.
TEST (ProgressSequence, IsTheSameForEveryConversion)
{
    // Made once outside the loop, while each case writes its result into the folder of its own
    // Conversion.
    TempFolder sources;
    writeWav (sources / "in.wav", tone (2, 10000, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (sources / "in.flac").getFullPathName(), (sources / "in.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (sources / "in.ogg").getFullPathName(), (sources / "in.wav").getFullPathName() }));

    // `format` matters only to the cases that start from WAV; the decoding ones carry a value to
    // fill the field.
    struct Case { const char* format; const char* source; StreamConversion kind; const char* target; };

    for (auto [format, source, kind, target] : { Case { "flac", "in.wav", StreamConversion::wavToTarget, "out.flac" },
                                                 Case { "ogg", "in.wav", StreamConversion::wavToTarget, "out.ogg" },
                                                 Case { "flac", "in.flac", StreamConversion::flacToWav, "out.wav" },
                                                 Case { "flac", "in.ogg", StreamConversion::oggToWav, "out.wav" } })
    {
        Conversion c (values ({ { "defaultEncodeFormat", format } }));
        ASSERT_TRUE (c.toFile (sources / source, c.dir / target, kind)) << source << " -> " << target;
        // No buffer size is set here. Three steps with the second at 0.4096 mean blocks of 4096,
        // so a change of the default breaks these numbers.
        ASSERT_EQ (3u, c.host.steps.size()) << source << " -> " << target;
        EXPECT_FLOAT_EQ (0.4096f, c.host.steps[1].progress);
        EXPECT_EQ (8192, c.host.steps[2].position);
        EXPECT_EQ (1.0f, c.host.steps[2].progress);
    }
}

//==============================================================================
TEST (Stop, DuringTheThirdBlockLeavesTheFirstThreeBlocksAsACompleteFile)
{
    // Blocks of 1000 make the expected length easy to see: three of them are 3000 frames.
    Conversion c (values ({ { "defaultBufferSize", "1000" } }));
    const auto source = noise (2, 10000, 16, 44100);
    writeWav (c.dir / "in.wav", source);
    c.host.stopAfterNotifications = 3;

    EXPECT_FALSE (c.toFile (c.dir / "in.wav", c.dir / "in.flac", StreamConversion::wavToTarget));
    // toFile gives false for a stop as for a failure, so this is what tells them apart.
    EXPECT_TRUE (c.last.isStopped());
    // One step for each of the three blocks and a closing one, whose progress goes back to 0.
    ASSERT_EQ (4u, c.host.steps.size());
    EXPECT_EQ (0.0f, c.host.steps.back().progress);
    // The third block is written although the stop came during it, and the file is finished well
    // enough for the reference decoder to read it.
    expectSameSamples (firstFrames (source, 3000), decodeFlac (c.dir / "in.flac"));
}

TEST (Stop, DecodingLeavesTheBlocksDecodedSoFar)
{
    // The sources are encoded with the reference tools, so this test does not rest on our own
    // encoders.
    TempFolder sources;
    writeWav (sources / "in.wav", tone (2, 10000, 44100));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (sources / "in.ogg").getFullPathName(), (sources / "in.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (sources / "in.flac").getFullPathName(), (sources / "in.wav").getFullPathName() }));

    for (auto [source, kind] : { std::pair { "in.ogg", StreamConversion::oggToWav }, { "in.flac", StreamConversion::flacToWav } })
    {
        Conversion c (values ({ { "defaultBufferSize", "1000" } }));
        c.host.stopAfterNotifications = 3;

        EXPECT_FALSE (c.toFile (sources / source, c.dir / "out.wav", kind)) << source;
        EXPECT_TRUE (c.last.isStopped()) << source;
        ASSERT_EQ (4u, c.host.steps.size()) << source;
        // Vorbis is lossy, so the samples of the Ogg case can't equal the source; the number of
        // frames can be checked for both.
        EXPECT_EQ (3000, readWav (c.dir / "out.wav").value_or (Pcm()).frames()) << source;
    }
}

TEST (Stop, BeforeTheFirstBlockWritesAnEmptyStream)
{
    Conversion c;
    writeWav (c.dir / "in.wav", noise (1, 10000, 16, 44100));
    // Asks for the stop before any block has been announced.
    c.host.stopAfterNotifications = 0;

    EXPECT_FALSE (c.toFile (c.dir / "in.wav", c.dir / "out.flac", StreamConversion::wavToTarget));
    // The closing step is the only one: progress 0 at position 0.
    ASSERT_EQ (1u, c.host.steps.size());
    EXPECT_EQ (0.0f, c.host.steps[0].progress);
    EXPECT_EQ (0, c.host.steps[0].position);
}

//==============================================================================
struct BadInput
{
    const char* name;
    // Gets the test's folder, for files needed on the way, and the file to write. It must delete
    // those others, as the test compares the folder's whole list of names.
    std::function<void (const TempFolder&, const File&)> make;
    StreamConversion kind;
    const char* error;   // what the failure reason starts with
};

class BadInputs : public testing::TestWithParam<BadInput> {};

// A failed conversion leaves neither a target nor a temporary file, and an old
// target as it was.
TEST_P (BadInputs, FailWithoutTouchingTheTarget)
{
    const auto& p = GetParam();
    Conversion c;
    const auto source = c.dir / "source";
    // Runs inside the folder of the conversion, so leftovers of a helper would show in the list at
    // the end.
    p.make (c.dir, source);
    auto target = c.dir / "target";
    target.replaceWithText ("old target");

    EXPECT_FALSE (c.toFile (source, target, p.kind));
    // A bad input has to be reported as a failure, not as a stop by the user.
    EXPECT_FALSE (c.last.isStopped());
    // Only the start is compared, as a reason may go on with details the table leaves out, such as
    // the sample number of a damaged frame.
    EXPECT_TRUE (c.last.reason.startsWith (p.error)) << c.last.reason;
    EXPECT_EQ (String ("old target"), target.loadFileAsString());
    EXPECT_EQ (StringArray ({ "source", "target" }), c.dir.fileNames());
}

namespace
{
// create makes a file of no bytes, which is not the same case as a missing file.
void emptyFile (const TempFolder&, const File& f)  { f.create(); }
void garbage (const TempFolder&, const File& f)    { f.replaceWithText (String::repeatedString ("not audio at all ", 500)); }

// Gives whole.flac for "flac"; any other name is run through oggenc and becomes the extension. The
// WAV is deleted here, but the encoded file is left for the caller to remove, which truncated
// does.
File encoded (const TempFolder& dir, const char* tool)
{
    writeWav (dir / "whole.wav", tone (2, 200000, 44100));
    auto out = dir / (String ("whole.") + tool);
    if (String (tool) == "flac")
        run ({ "flac", "-s", "-o", out.getFullPathName(), (dir / "whole.wav").getFullPathName() });
    else
        run ({ "oggenc", "-Q", "-o", out.getFullPathName(), (dir / "whole.wav").getFullPathName() });
    (dir / "whole.wav").deleteFile();
    return out;
}

void truncated (const File& whole, const File& f)
{
    MemoryBlock data;
    whole.loadFileAsData (data);
    // Half of the bytes, not of the frames: the headers at the start stay whole and still announce
    // the full length.
    f.replaceWithData (data.getData(), data.getSize() / 2);
    // Removed last, after its first half is saved. With the same file for both arguments nothing
    // is left, so such a caller has to write the file again.
    whole.deleteFile();
}

// Cut where the RIFF chunk announces another chunk after the data: a data
// chunk that is the last one is read to the end of the file instead.
void truncatedWav (const TempFolder& dir, const File& f)
{
    writeWav (dir / "whole.wav", noise (2, 100000, 16, 44100));
    MemoryBlock data;
    (dir / "whole.wav").loadFileAsData (data);
    // A whole LIST chunk: id, size 4 in little-endian order, and "INFO" as its four bytes. The
    // length of 12 is explicit because the literal contains NULs.
    data.append ("LIST\x04\x00\x00\x00INFO", 12);
    // The header has to count the added chunk, or the reader would have no reason to expect one
    // behind the data.
    const auto riffSize = ByteOrder::swapIfBigEndian ((uint32) data.getSize() - 8);
    data.copyFrom (&riffSize, 4, 4);
    (dir / "whole.wav").replaceWithData (data.getData(), data.getSize());
    // The cut at half falls inside the samples, as the headers and the added chunk are tiny beside
    // 400000 bytes of audio.
    truncated (dir / "whole.wav", f);
}

void wavOfBits (const File& f, int bits)  { writeWav (f, noise (2, 1000, bits, 44100)); }

void floatWav (const File& f)
{
    Pcm pcm;
    pcm.bits = 32;
    pcm.isFloat = true;
    // One list for each channel, four frames in all. The values are exact in binary, full scale in
    // both directions included.
    pcm.floats = { { 0.0f, 0.5f, -0.25f, 1.0f }, { -1.0f, 0.125f, 0.0f, 0.75f } };
    writeWav (f, pcm);
}

// Samples in whole containers, the header's bits per sample saying fewer.
void wavOfBitsInSlots (const File& f, int bits, int slotBits)
{
    // Written at the size of the slots first, so that the block size in the header fits the bytes
    // that follow.
    wavOfBits (f, slotBits);
    MemoryBlock data;
    f.loadFileAsData (data);
    // Byte 34 is the low byte of the bits per sample when the format chunk follows the RIFF header
    // directly: 12 + 8 + 14. The high byte is already 0 for these depths.
    data[34] = (char) bits;
    f.replaceWithData (data.getData(), data.getSize());
}
} // namespace


namespace
{
// FLAC files damaged as decoders meet them: built from good files of the
// reference encoder, then patched.
namespace flacDamage
{
MemoryBlock encode (const TempFolder& dir, const Pcm& pcm)
{
    // Names that can't clash with the "source" and "target" a test keeps in the same folder.
    const auto wav = dir / "damage-source.wav", flac = dir / "damage-source.flac";
    writeWav (wav, pcm);
    run ({ "flac", "-s", "-f", "-o", flac.getFullPathName(), wav.getFullPathName() });
    MemoryBlock data;
    flac.loadFileAsData (data);
    // Both files go once the bytes are in memory, so the folder is as it was, and concatenated can
    // call this twice.
    wav.deleteFile();
    flac.deleteFile();
    return data;
}

// The pointer holds until the block is resized, so take it again after an append.
uint8* bytes (MemoryBlock& data)  { return static_cast<uint8*> (data.getData()); }

// Metadata blocks follow "fLaC": a flag for the last one, a type, a 24-bit length.
size_t blockHeaderOf (MemoryBlock& data, int type)
{
    // Goes from header to header by the 24-bit length: STREAMINFO's 34 bytes put the second header
    // at 4 + 4 + 34 = 42. The condition keeps the four header bytes inside the data.
    for (size_t at = 4; at + 4 <= data.getSize(); at += 4 + ((size_t) bytes (data)[at + 1] << 16 | (size_t) bytes (data)[at + 2] << 8 | bytes (data)[at + 3]))
    {
        // The top bit is the flag for the last block, so the type is the lower seven.
        if ((bytes (data)[at] & 0x7f) == type)
            return at;

        if ((bytes (data)[at] & 0x80) != 0)
            break;
    }

    // 0 can stand for "not found", as the file's signature is there and no header.
    return 0;
}

size_t audioStart (MemoryBlock& data)
{
    size_t at = 4;

    // The flag is read in the body, before the step moves `at` over that same block, so the last
    // block is skipped too and `at` ends on the first frame. It has no check for the end of the
    // data and needs a whole FLAC file.
    for (bool last = false; ! last; at += 4 + ((size_t) bytes (data)[at + 1] << 16 | (size_t) bytes (data)[at + 2] << 8 | bytes (data)[at + 3]))
        last = (bytes (data)[at] & 0x80) != 0;

    return at;
}

// STREAMINFO from byte 8: ... rate (20 bits), channels - 1 (3), bits - 1 (5), samples (36).
void setChannels (MemoryBlock& data, int channels)
{
    // This byte holds the last four bits of the rate, three of the channels and the top one of the
    // depth. The mask 0xf1 keeps the neighbours; 5 channels put 4 << 1 = 8 into the middle.
    auto* p = bytes (data) + 8 + 12;
    *p = (uint8) ((*p & 0xf1) | ((channels - 1) << 1));
}

void setBits (MemoryBlock& data, int bits)
{
    // The five bits of the depth lie across two bytes. 24 is stored as 23, binary 10111: the 1
    // goes to the end of the first byte and 0111 to the top half of the second.
    auto* p = bytes (data) + 8 + 12;
    p[0] = (uint8) ((p[0] & 0xfe) | ((bits - 1) >> 4));
    p[1] = (uint8) ((p[1] & 0x0f) | (((bits - 1) & 0x0f) << 4));
}

void setTotalSamples (MemoryBlock& data, int64 total)
{
    // The top four of the 36 bits share a byte with the depth, whose half is kept; the other 32
    // follow, highest byte first.
    auto* p = bytes (data) + 8 + 13;
    p[0] = (uint8) ((p[0] & 0xf0) | ((total >> 32) & 0x0f));

    for (int i = 0; i < 4; ++i)
        p[1 + i] = (uint8) (total >> (24 - 8 * i));
}

// STREAMINFO's MD5 signature of the decoded audio, all zero for none.
uint8* signatureOf (MemoryBlock& data)  { return bytes (data) + 8 + 18; }

// The frames of `second` behind the whole of `first`, its header counting both
// and giving no signature (the one of `first` alone would not match).
MemoryBlock concatenated (const TempFolder& dir, const Pcm& first, const Pcm& second, bool countBoth = true)
{
    auto a = encode (dir, first), b = encode (dir, second);
    // `b` gives its frames alone, without signature and metadata. They keep the numbers they were
    // encoded with, so the count starts again at 0 in the middle of the file.
    const auto start = audioStart (b);
    a.append (bytes (b) + start, b.getSize() - start);
    // Done after the append, which may have moved the data of `a`.
    std::fill_n (signatureOf (a), 16, 0);

    // Otherwise the header keeps the count of `first`, and the frames of `second` lie beyond the
    // end it gives.
    if (countBoth)
        setTotalSamples (a, first.frames() + second.frames());

    return a;
}

void save (const File& f, const MemoryBlock& data)  { f.replaceWithData (data.getData(), data.getSize()); }

void headerSays24Bits (const TempFolder& d, const File& f)
{
    auto data = encode (d, noise (2, 20000, 16, 44100));
    // Changes STREAMINFO alone; the frames carry their own depth and still say 16.
    setBits (data, 24);
    save (f, data);
}

void headerSays5Channels (const TempFolder& d, const File& f)
{
    auto data = encode (d, noise (1, 20000, 16, 44100));
    // The frames still say one channel, so header and frames contradict each other.
    setChannels (data, 5);
    save (f, data);
}

void commentLengthTooLong (const TempFolder& d, const File& f)
{
    auto data = encode (d, noise (2, 20000, 16, 44100));
    // Type 4 is the Vorbis comment, and byte 3 of its header is the low byte of the length. The
    // block now claims 8 bytes of whatever follows it.
    bytes (data)[blockHeaderOf (data, 4) + 3] += 8;
    save (f, data);
}

void commentLengthTooShort (const TempFolder& d, const File& f)
{
    auto data = encode (d, noise (2, 20000, 16, 44100));
    // The next header is now looked for 8 bytes early, still inside the comment.
    bytes (data)[blockHeaderOf (data, 4) + 3] -= 8;
    save (f, data);
}

void flippedBytes (const TempFolder& d, const File& f)
{
    auto data = encode (d, noise (2, 20000, 16, 44100));
    // Halfway through, inside the samples of a frame: only its checksum tells.
    for (size_t i = 0; i < 4; ++i)
        bytes (data)[data.getSize() / 2 + i] ^= 0x5a;

    save (f, data);
}

void channelsChange (const TempFolder& d, const File& f)
{
    // The first part's 44100 frames put the change at sample 44100, the number the expected reason
    // gives.
    save (f, concatenated (d, noise (2, 44100, 16, 44100), noise (1, 20000, 16, 44100)));
}

void rateChanges (const TempFolder& d, const File& f)
{
    // Rate alone differs: channels and depth are the same in both parts.
    save (f, concatenated (d, noise (2, 44100, 16, 44100), noise (2, 20000, 16, 48000)));
}

void alteredSignature (const TempFolder& d, const File& f)
{
    auto data = encode (d, noise (2, 20000, 16, 44100));
    // One bit of the signature, with the frames left intact: the difference shows only once the
    // whole audio has been decoded and compared.
    signatureOf (data)[7] ^= 0x10;
    save (f, data);
}

void bitsChange (const TempFolder& d, const File& f)
{
    auto data = concatenated (d, noise (2, 44100, 16, 44100), noise (2, 20000, 24, 44100));
    // Has to come after concatenated, which writes the sum of both lengths.
    setTotalSamples (data, 0);   // no length: decoded to the end all the same
    save (f, data);
}
} // namespace flacDamage
} // namespace

// Each name becomes part of a test's name, so it must be unique and made of letters and digits.
// Numbers in the reasons follow from the helpers above; change both together.
INSTANTIATE_TEST_SUITE_P (Sources, BadInputs,
    testing::Values (
        BadInput { "EmptyWav", emptyFile, StreamConversion::wavToTarget, "not a readable WAV file" },
        BadInput { "GarbageWav", garbage, StreamConversion::wavToTarget, "not a readable WAV file" },
        BadInput { "TruncatedWav", truncatedWav, StreamConversion::wavToTarget, "the file ends before its header says" },
        BadInput { "EmptyFlac", emptyFile, StreamConversion::flacToWav, "not a readable FLAC file" },
        BadInput { "GarbageFlac", garbage, StreamConversion::flacToWav, "not a readable FLAC file" },
        BadInput { "TruncatedFlac", [] (auto& d, auto& f) { truncated (encoded (d, "flac"), f); },
                   StreamConversion::flacToWav, "the file ends before its header says" },
        BadInput { "FlacHeaderSays24BitsFramesHold16", flacDamage::headerSays24Bits, StreamConversion::flacToWav,
                   "the FLAC header says 24 bits per sample, its frames hold 16" },
        BadInput { "FlacHeaderSays5ChannelsFramesHold1", flacDamage::headerSays5Channels, StreamConversion::flacToWav,
                   "the FLAC header says 5 channels, its frames hold 1" },
        BadInput { "FlacMetadataBlockTooLong", flacDamage::commentLengthTooLong, StreamConversion::flacToWav,
                   "a metadata block of the FLAC file is damaged" },
        BadInput { "FlacMetadataBlockTooShort", flacDamage::commentLengthTooShort, StreamConversion::flacToWav,
                   "a metadata block of the FLAC file is damaged" },
        BadInput { "FlacFrameWithFlippedBytes", flacDamage::flippedBytes, StreamConversion::flacToWav,
                   "the FLAC stream has a damaged frame at sample " },
        BadInput { "FlacChannelsChangeMidStream", flacDamage::channelsChange, StreamConversion::flacToWav,
                   "the FLAC stream changes its channel count from 2 to 1 at sample 44100" },
        BadInput { "FlacRateChangesMidStream", flacDamage::rateChanges, StreamConversion::flacToWav,
                   "the FLAC stream changes its sample rate from 44100 to 48000 at sample 44100" },
        BadInput { "FlacBitsChangeMidStreamWithoutLength", flacDamage::bitsChange, StreamConversion::flacToWav,
                   "the FLAC stream changes its bits per sample from 16 to 24 at sample 44100" },
        BadInput { "EmptyOgg", emptyFile, StreamConversion::oggToWav, "not a readable Ogg Vorbis file" },
        BadInput { "GarbageOgg", garbage, StreamConversion::oggToWav, "not a readable Ogg Vorbis file" },
        BadInput { "HeaderOnlyWav", [] (auto&, auto& f) { wavOfBits (f, 16); truncated (f, f); f.replaceWithData ("RIFF", 4); },
                   StreamConversion::wavToTarget, "not a readable WAV file" },
        BadInput { "FloatWavToFlac", [] (auto&, auto& f) { floatWav (f); }, StreamConversion::wavToTarget,
                   "FLAC holds integer samples; this WAV holds floating-point samples" },
        BadInput { "BitsBelowTheValidBits", [] (auto&, auto& f) { writeExtensibleWav (f, noise (2, 1000, 24, 44100), 20, 3); },
                   StreamConversion::wavToTarget, "the samples hold more than the 20 bits their header gives" },
        BadInput { "FlacWithAlteredSignature", flacDamage::alteredSignature, StreamConversion::flacToWav,
                   "the decoded audio does not match the FLAC file's MD5 signature" },
        BadInput { "TwentyBitsIn24BitSlots", [] (auto&, auto& f) { wavOfBitsInSlots (f, 20, 24); },
                   StreamConversion::wavToTarget, "a WAV of 20 bits per sample, not a whole number of bytes" },
        BadInput { "TwelveBitsIn16BitSlots", [] (auto&, auto& f) { wavOfBitsInSlots (f, 12, 16); },
                   StreamConversion::wavToTarget, "a WAV of 12 bits per sample, not a whole number of bytes" },
        BadInput { "NoSamples", [] (auto&, auto& f) { writeWav (f, noise (2, 0, 16, 44100)); },
                   StreamConversion::wavToTarget, "the file holds no audio" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A header's sample count may be zero (unknown) or too small, and bytes may follow
// the last frame: the audio is decoded to its real end, progress ends at 1.0,
// and bytes after the header's end that are no frame are not audio.
TEST (FlacToWav, DecodesToTheRealEndWhateverTheHeaderCounts)
{
    const auto first = noise (2, 30000, 16, 44100), second = noise (2, 20000, 16, 44100, 2);
    auto both = first;

    // What a decoder should give for two streams joined: channel by channel, the second behind the
    // first.
    for (size_t c = 0; c < 2; ++c)
        both.ints[c].insert (both.ints[c].end(), second.ints[c].begin(), second.ints[c].end());

    // `make` returns the bytes rather than a file, as the loop saves them under one name for all
    // cases.
    struct Case { const char* what; std::function<MemoryBlock (const TempFolder&)> make; Pcm expected; };

    for (auto& [what, make, expected] : {
             // The third case counts 4096 frames, just the buffer size set below: the header's
             // count is used up with the first block while 45904 more frames follow. The last case
             // adds 128 bytes that start with "TAG", so it expects `first` alone.
             Case { "no sample count", [&] (auto& d) { auto m = flacDamage::concatenated (d, first, second); flacDamage::setTotalSamples (m, 0); return m; }, both },
             Case { "too small a count", [&] (auto& d) { return flacDamage::concatenated (d, first, second, false); }, both },
             Case { "a count of a block's length", [&] (auto& d) { auto m = flacDamage::concatenated (d, first, second); flacDamage::setTotalSamples (m, 4096); return m; }, both },
             Case { "a tag behind the frames", [&] (auto& d) { auto m = flacDamage::encode (d, first); m.append ("TAG", 3); m.append (String::repeatedString ("x", 125).toRawUTF8(), 125); return m; }, first } })
    {
        Conversion c (values ({ { "defaultBufferSize", "4096" } }));
        flacDamage::save (c.dir / "in.flac", make (c.dir));

        ASSERT_TRUE (c.toFile (c.dir / "in.flac", c.dir / "out.wav", StreamConversion::flacToWav)) << what << ": " << c.last.reason;
        expectSameSamples (expected, readWav (c.dir / "out.wav").value_or (Pcm()), what);
        ASSERT_FALSE (c.host.steps.empty());
        EXPECT_EQ (1.0f, c.host.steps.back().progress) << what;

        // Leaves out the last step. Before it, progress must stay below 1 and the position below
        // the length, even where the header counts fewer frames than there are.
        for (size_t i = 0; i + 1 < c.host.steps.size(); ++i)
        {
            EXPECT_LT (c.host.steps[i].progress, 1.0f) << what << ", step " << i;
            EXPECT_LT (c.host.steps[i].position, c.host.steps[i].length) << what << ", step " << i;
            // Blocks keep their full size up to the last, across the join of the two streams too.
            EXPECT_EQ ((int64) i * 4096, c.host.steps[i].position) << what << ", step " << i;
        }
    }
}

// An all-zero MD5 signature stands for none: there is nothing to check.
TEST (FlacToWav, TakesAnAllZeroSignatureForNone)
{
    Conversion c;
    const auto source = noise (2, 20000, 16, 44100);
    auto data = flacDamage::encode (c.dir, source);
    // The encoder has stored a real signature, so it is cleared by hand.
    std::fill_n (flacDamage::signatureOf (data), 16, 0);
    flacDamage::save (c.dir / "in.flac", data);

    ASSERT_TRUE (c.toFile (c.dir / "in.flac", c.dir / "out.wav", StreamConversion::flacToWav)) << c.last.reason;
    expectSameSamples (source, readWav (c.dir / "out.wav").value_or (Pcm()));
}

// An Ogg stream cut short is decoded up to its last complete page.
TEST (BadInputs, TruncatedOggGivesTheAudioBeforeTheCut)
{
    Conversion c;
    // Also deletes the whole file, leaving the cut one as the only source.
    truncated (encoded (c.dir, "ogg"), c.dir / "cut.ogg");

    // A cut Ogg file completes, while the cut WAV and FLAC among the bad inputs fail.
    ASSERT_TRUE (c.toFile (c.dir / "cut.ogg", c.dir / "cut.wav", StreamConversion::oggToWav))
        << c.last.reason;
    auto out = readWav (c.dir / "cut.wav");
    ASSERT_TRUE (out.has_value());
    // Half of a file of 200000 frames is about 100000. The bounds are wide because bytes are not
    // spread evenly over the audio and the last partial page is lost.
    EXPECT_GT (out->frames(), 50000);
    EXPECT_LT (out->frames(), 150000);
}

TEST (Wav2Any, TakesTheEncodeFormatOnlyAsWrittenInLowerCase)
{
    TempFolder sources;
    writeWav (sources / "in.wav", tone (1, 1000, 22050));

    // Upper case, a known but unsuitable format and an empty one are all refused.
    for (auto [format, ok] : { std::pair { "flac", true }, { "ogg", true }, { "FLAC", false }, { "wav", false }, { "", false } })
    {
        Conversion c (values ({ { "defaultEncodeFormat", format } }));
        EXPECT_EQ (ok, c.toFile (sources / "in.wav", c.dir / "out", StreamConversion::wavToTarget)) << format;
        EXPECT_EQ (ok, (c.dir / "out").existsAsFile()) << format;
        // 1000 frames fit into one block, hence one step; a refused format fails before the first
        // block is announced.
        EXPECT_EQ (ok ? 1u : 0u, c.host.steps.size()) << format;
    }
}

//==============================================================================
namespace
{
// Accepts a number of bytes, then fails every write, like a full disk.
class FailingOutputStream : public OutputStream
{
public:
    // `room` is what may still be written, and each accepted write lowers it.
    explicit FailingOutputStream (size_t capacity) : room (capacity) {}
    void flush() override {}
    // Accepts a position anywhere and gives no room back, so bytes written twice count twice.
    bool setPosition (int64 p) override  { position = p; return true; }
    int64 getPosition() override         { return position; }
    bool write (const void*, size_t n) override
    {
        // A write is taken whole or not at all. A refused one leaves room and position as they
        // were.
        if (n > room)
            return false;

        room -= n;
        position += (int64) n;
        return true;
    }

private:
    size_t room;
    int64 position = 0;
};
} // namespace

TEST (WriteErrors, FailTheConversionForEveryTargetFormat)
{
    TempFolder sources;
    writeWav (sources / "in.wav", noise (2, 100000, 16, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (sources / "in.flac").getFullPathName(), (sources / "in.wav").getFullPathName() }));

    for (auto format : { "flac", "ogg" })
    {
        Conversion c (values ({ { "defaultEncodeFormat", format } }));
        FileInputStream in (sources / "in.wav");
        // 20000 bytes are enough for the headers, so the failure comes while audio is being
        // written.
        FailingOutputStream out (20000);
        // Called with streams rather than through toFile, so no file name is known and the reason
        // below is the bare text.
        EXPECT_FALSE ((c.last = c.transcoder->wav2any (in, out)).isCompleted()) << format;
        EXPECT_EQ (String ("can't write the output"), c.last.reason) << format;
    }

    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (sources / "in.ogg").getFullPathName(), (sources / "in.wav").getFullPathName() }));

    // Pointers to the two decoding methods, so that both run through the same checks.
    for (auto [source, decode] : { std::pair { "in.flac", &ZelvoTranscoder::flac2wav }, { "in.ogg", &ZelvoTranscoder::ogg2wav } })
    {
        Conversion c;
        FileInputStream in (sources / source);
        FailingOutputStream out (20000);
        EXPECT_FALSE ((c.last = ((*c.transcoder).*decode) (in, out)).isCompleted()) << source;
        EXPECT_EQ (String ("can't write the output"), c.last.reason) << source;
    }
}

// A disk that fills up during the conversion: an old target survives whole, and
// without one nothing is left behind.
TEST (WriteErrors, FullDiskLeavesNoBrokenFile)
{
    for (bool oldTarget : { true, false })
    {
        Conversion c;
        // Written before the limit is set, as its 800000 bytes of samples would not fit under it.
        writeWav (c.dir / "in.wav", noise (2, 200000, 16, 44100));

        if (oldTarget)
            (c.dir / "in.flac").replaceWithText ("the old conversion");

        rlimit old {};
        getrlimit (RLIMIT_FSIZE, &old);
        // Passing the limit raises SIGXFSZ, which ends the process by default. Once ignored, the
        // write fails with an error instead, and the conversion can report it.
        auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit goes down. The hard one stays, so the process may raise it again
        // afterwards.
        small.rlim_cur = 100000;
        setrlimit (RLIMIT_FSIZE, &small);

        // Kept in a variable and checked later: the limit holds for the whole process, so it is
        // lifted before anything else is written.
        const bool converted = c.toFile (c.dir / "in.wav", c.dir / "in.flac", StreamConversion::wavToTarget);

        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);

        EXPECT_FALSE (converted);
        EXPECT_TRUE (c.last.reason.startsWith ("can't write the output")) << c.last.reason;

        if (oldTarget)
        {
            EXPECT_EQ (String ("the old conversion"), (c.dir / "in.flac").loadFileAsString());
            EXPECT_EQ (StringArray ({ "in.flac", "in.wav" }), c.dir.fileNames());
        }
        else
        {
            // Without an old target the broken output must vanish too, leaving the source alone.
            EXPECT_EQ (StringArray ({ "in.wav" }), c.dir.fileNames());
        }
    }
}

// The limit met within the last buffered bytes, where the framework's stream
// dropped the result of its final write: every kind of target fails and
// leaves the older one whole.
TEST (WriteErrors, ALimitMetInTheLastBytesFailsAndKeepsTheOlderTarget)
{
    TempFolder sources;
    writeWav (sources / "in.wav", noise (2, 100000, 16, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (sources / "in.flac").getFullPathName(), (sources / "in.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (sources / "in.ogg").getFullPathName(), (sources / "in.wav").getFullPathName() }));

    struct Case { const char* what; const char* source; StreamConversion kind; const char* format; };

    for (auto [what, source, kind, format] : { Case { "WAV to FLAC", "in.wav", StreamConversion::wavToTarget, "flac" },
                                               Case { "WAV to Ogg", "in.wav", StreamConversion::wavToTarget, "ogg" },
                                               Case { "FLAC to WAV", "in.flac", StreamConversion::flacToWav, "flac" },
                                               Case { "Ogg to WAV", "in.ogg", StreamConversion::oggToWav, "flac" },
                                               Case { "copy", "in.flac", StreamConversion::flacToWav, "copy" } })
    {
        Conversion c (values ({ { "defaultEncodeFormat", format } }));
        // "copy" goes into the settings like the others, but its case calls ZelvoExtractionFolder
        // and not the transcoder.
        const bool copy = String (format) == "copy";
        // Both ways leave their result in c.last, so the checks below are the same for conversion
        // and copy.
        auto write = [&] (const File& target)
        {
            if (! copy)
                return c.toFile (sources / source, target, kind);

            FileInputStream in (sources / source);
            c.last = ZelvoExtractionFolder::copy (in, target, ZelvoOutputFile::Replace::allowed, in.getTotalLength());
            return c.last.isCompleted();
        };

        // A first run without a limit gives the full size of the output. The second run depends on
        // the same source giving the same size.
        ASSERT_TRUE (write (c.dir / "whole")) << what << ": " << c.last.reason;
        const auto size = (c.dir / "whole").getSize();
        (c.dir / "target").replaceWithText ("the older target");

        // Declared outside the block, so that the limit has ended before the result is checked.
        bool written;
        {
            // 100 bytes short of the full size, so all but the end of the output fits.
            const FileSizeLimit limit (size - 100);
            written = write (c.dir / "target");
        }

        EXPECT_FALSE (written) << what;
        EXPECT_TRUE (c.last.reason.startsWith ("can't write the output")) << what << ": " << c.last.reason;
        EXPECT_EQ (String ("the older target"), (c.dir / "target").loadFileAsString()) << what;
        // "whole" from the first run belongs in the list; a temporary file does not.
        EXPECT_EQ (StringArray ({ "target", "whole" }), c.dir.fileNames()) << what;
    }
}

//==============================================================================
namespace
{
int nominalBitrate (const File& ogg)
{
    // The identification header: "\x01vorbis", version, channels, rate, then the bitrates.
    MemoryBlock data;
    ogg.loadFileAsData (data);
    auto* p = static_cast<const uint8*> (data.getData());

    for (size_t i = 0; i + 24 < data.getSize(); ++i)
        if (p[i] == 1 && memcmp (p + i + 1, "vorbis", 6) == 0)
            return (int) ByteOrder::littleEndianInt (p + i + 16);

    return -1;
}
} // namespace

// Settings 0, 1 and 2 mean Vorbis quality 0.0, 0.5 and 1.0, which the reference
// encoder calls -q 0, 5 and 10; out-of-range settings are limited to them.
TEST (OggQuality, MatchesTheReferenceEncodersQualityAndNamesTheEncoder)
{
    TempFolder sources;
    writeWav (sources / "in.wav", tone (2, 44100, 44100));

    // -1 and 7 are out of range and are expected to act as 0 and 2.
    for (auto [setting, referenceQuality] : { std::pair { -1, 0 }, { 0, 0 }, { 1, 5 }, { 2, 10 }, { 7, 10 } })
    {
        auto reference = sources / ("ref" + String (referenceQuality) + ".ogg");

        // Settings -1 and 0 share a reference, as do 2 and 7, so each is encoded once.
        if (! reference.exists())
        {
            ASSERT_TRUE (run ({ "oggenc", "-Q", "-q", String (referenceQuality), "-o", reference.getFullPathName(),
                                (sources / "in.wav").getFullPathName() }));
        }

        Conversion c (values ({ { "defaultEncodeFormat", "ogg" }, { "defaultOggQuality", String (setting) } }));
        ASSERT_TRUE (c.toFile (sources / "in.wav", c.dir / "out.ogg", StreamConversion::wavToTarget));
        EXPECT_EQ (nominalBitrate (reference), nominalBitrate (c.dir / "out.ogg")) << "setting " << setting;

        String comments;
        ASSERT_TRUE (run ({ "vorbiscomment", "-l", (c.dir / "out.ogg").getFullPathName() }, &comments));
        // Compares the tool's whole answer, so a second comment in the file would fail this too.
        EXPECT_EQ (String ("ENCODER=Zelvo"), comments.trim());
    }
}

// Each source layout takes its own path to the encoder; a float source read as
// integers would come out as noise.
TEST (WavToOgg, KeepsTheLevelOfEverySourceLayout)
{
    // Starts from the same tone as the 16-bit case, so all three layouts have one level to be
    // compared with.
    auto floatTone = tone (2, 44100, 44100);
    floatTone.isFloat = true;
    floatTone.bits = 32;

    for (auto& ints : floatTone.ints)
    {
        std::vector<float> f;

        // 32768 is the full scale of 16 bits, so the amplitude 8000 becomes about 0.244.
        for (auto s : ints)
            f.push_back ((float) s / 32768.0f);

        floatTone.floats.push_back (f);
    }

    // The samples are now in `floats`, and the integer ones must not stay beside them.
    floatTone.ints.clear();
    auto eightBit = tone (2, 44100, 44100);

    // From 16 to 8 bits. The division cuts towards zero, 8000 to 31, so this tone comes out
    // slightly quieter.
    for (auto& ints : eightBit.ints)
        for (auto& s : ints)
            s /= 256;

    eightBit.bits = 8;

    for (auto& [name, source] : { std::pair { "float", floatTone }, { "8-bit", eightBit }, { "16-bit", tone (2, 44100, 44100) } })
    {
        Conversion c (values ({ { "defaultEncodeFormat", "ogg" } }));
        writeWav (c.dir / "in.wav", source);
        ASSERT_TRUE (c.toFile (c.dir / "in.wav", c.dir / "in.ogg", StreamConversion::wavToTarget)) << name;
        // Decoded with the reference tool, so a mistake in our own decoder can't hide one in the
        // encoder.
        ASSERT_TRUE (run ({ "oggdec", "-Q", "-o", (c.dir / "out.wav").getFullPathName(), (c.dir / "in.ogg").getFullPathName() }));
        auto decoded = readWav (c.dir / "out.wav");
        ASSERT_TRUE (decoded.has_value());
        ASSERT_EQ (44100, decoded->frames()) << name;

        // A double, as 44100 squares of up to 64 million each go far beyond 32 bits.
        double sum = 0;

        for (auto s : decoded->ints[0])
            sum += (double) s * s;

        // The tone's amplitude is 8000 of 32768 in every layout: rms 5657.
        EXPECT_NEAR (5657.0, std::sqrt (sum / 44100.0), 150.0) << name;
    }
}

// The library's own rounding to 16 bits, as the reference decoder writes it, and
// its clipping: a full-scale square wave overshoots once lossily coded.
TEST (OggToWav, EqualsTheReferenceDecoderForMonoAndStereo)
{
    struct Case { int channels, rate; bool square; };

    for (auto [channels, rate, square] : { Case { 1, 44100, false }, Case { 2, 48000, false }, Case { 2, 44100, true } })
    {
        Conversion c;
        auto source = tone (channels, 50000, rate);

        // Keeps the sign of each sample and takes it to full scale, which gives the square wave
        // the period of the tone.
        if (square)
            for (auto& ints : source.ints)
                for (auto& s : ints)
                    s = s >= 0 ? 32767 : -32768;

        writeWav (c.dir / "in.wav", source);
        ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (c.dir / "in.ogg").getFullPathName(), (c.dir / "in.wav").getFullPathName() }));
        // Both decoders read the same Ogg file, so the loss in encoding does not matter and the
        // samples can be compared exactly.
        ASSERT_TRUE (run ({ "oggdec", "-Q", "-o", (c.dir / "ref.wav").getFullPathName(), (c.dir / "in.ogg").getFullPathName() }));

        ASSERT_TRUE (c.toFile (c.dir / "in.ogg", c.dir / "out.wav", StreamConversion::oggToWav));
        auto ours = readWav (c.dir / "out.wav");
        auto reference = readWav (c.dir / "ref.wav");
        ASSERT_TRUE (ours.has_value() && reference.has_value());
        EXPECT_EQ (16, ours->bits);
        EXPECT_EQ (rate, ours->sampleRate);
        expectSameSamples (*reference, *ours, String (channels) + " channels");
        EXPECT_EQ (1.0f, c.host.steps.back().progress);

        if (square)
        {
            const auto& left = reference->ints[0];
            // Looks at the reference decoder's output: without a sample at the upper limit, the
            // match above would say nothing about clipping.
            EXPECT_NE (left.end(), std::find (left.begin(), left.end(), 32767)) << "nothing clipped: the case shows nothing";
        }
    }
}

// Beyond 4 GB of data RIFF's 32-bit sizes overflow: the header becomes RF64 in
// the room it reserved, and a file of any size keeps the same header length.
TEST (WavWriter, TakesRf64SizesBeyondFourGigabytes)
{
    // 64-bit frames, so that the products below don't overflow.
    struct Case { uint64 frames; bool rf64; };

    // 1 << 30 frames of 4 bytes are exactly 2^32 bytes, one more than a 32-bit size can hold.
    for (auto [frames, rf64] : { Case { 1000, false }, Case { (uint64) 1 << 30, true } })
    {
        // Builds just the header from the counts, so no file of 4 GB is needed.
        const auto h = ZelvoInterleavedWavWriter::header (2, 44100, 0, frames);
        const auto* p = static_cast<const char*> (h.getData());
        ASSERT_EQ (80u, h.getSize());
        const auto dataBytes = frames * 4;
        // The whole file is 80 header bytes and the data; RIFF's size leaves out the first 8,
        // hence 72.
        const auto riffBytes = dataBytes + 72;

        EXPECT_EQ (String (rf64 ? "RF64" : "RIFF"), String (p, 4));
        // JUNK keeps the place that ds64 takes in a large file, so "data" is at byte 72 in both.
        EXPECT_EQ (String (rf64 ? "ds64" : "JUNK"), String (p + 12, 4));
        EXPECT_EQ (String ("data"), String (p + 72, 4));

        if (rf64)
        {
            // In RF64 a 32-bit size of all ones says that the real one is in ds64.
            EXPECT_EQ (0xffffffffu, ByteOrder::littleEndianInt (p + 4));
            // The ds64 chunk starts at 12 and its body at 20: three 64-bit numbers, for the RIFF
            // size, the data size and the frames.
            EXPECT_EQ (riffBytes, ByteOrder::littleEndianInt64 (p + 20));
            EXPECT_EQ (dataBytes, ByteOrder::littleEndianInt64 (p + 28));
            EXPECT_EQ (frames, ByteOrder::littleEndianInt64 (p + 36));
            EXPECT_EQ (0xffffffffu, ByteOrder::littleEndianInt (p + 76));
        }
        else
        {
            // A small file has its true sizes in the usual 32-bit fields, so plain WAV readers can
            // use it.
            EXPECT_EQ (riffBytes, ByteOrder::littleEndianInt (p + 4));
            EXPECT_EQ (dataBytes, ByteOrder::littleEndianInt (p + 76));
        }
    }
}
