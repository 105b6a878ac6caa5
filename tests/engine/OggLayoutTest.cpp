#include <gtest/gtest.h>

#include <cmath>

#include "TestFixtures.h"
#include "engine/audio/ZelvoVorbisDecoder.h"

using namespace fixtures;

// The channel order of Ogg Vorbis against WAV's, and chained Ogg streams: what
// the reference decoder reads from our Ogg files, and what we read from its.
namespace
{
const auto oggSettings = values ({ { "defaultEncodeFormat", "ogg" } });

// For each channel of a Vorbis stream of 3 to 8 channels, the WAV channel of the
// same speaker in a WAV of the default speakers for its count. Vorbis: L C R;
// quad; L C R BL BR; L C R BL BR LFE; L C R SL SR BC LFE; L C R SL SR BL BR LFE.
// WAV, by speaker bits: L R C LFE BL BR BC SL SR.
const std::vector<int> wavChannelOfVorbis[] = {
    {}, {}, {},
    { 0, 2, 1 },
    { 0, 1, 2, 3 },
    { 0, 2, 1, 3, 4 },
    { 0, 2, 1, 4, 5, 3 },
    { 0, 2, 1, 5, 6, 4, 3 },
    { 0, 2, 1, 6, 7, 4, 5, 3 }
};

// Interleaved 16-bit samples as the reference decoder writes them raw, in the
// stream's own channel order.
std::vector<int16> rawDecode (const File& ogg, const File& raw)
{
    std::vector<int16> samples;

    if (! run ({ "oggdec", "-Q", "-R", "-o", raw.getFullPathName(), ogg.getFullPathName() }))
        return samples;

    MemoryBlock data;
    raw.loadFileAsData (data);
    samples.resize (data.getSize() / 2);
    memcpy (samples.data(), data.getData(), samples.size() * 2);
    return samples;
}

// How alike two channels are, -1 to 1.
double correlation (const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    double ab = 0, aa = 0, bb = 0;

    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }

    return ab / std::sqrt (aa * bb + 1.0);
}

// One sine per channel; the fourth is low enough to pass an LFE channel.
constexpr double toneHz[] = { 500, 700, 900, 60, 1100, 1300, 1500, 1700 };
constexpr int toneRate = 44100;

Pcm sixTones (int channels, int frames)
{
    Pcm pcm;
    pcm.sampleRate = toneRate;

    for (int ch = 0; ch < channels; ++ch)
    {
        std::vector<int32_t> samples ((size_t) frames);

        for (int i = 0; i < frames; ++i)
            samples[(size_t) i] = (int32_t) std::lround (8000.0 * std::sin (MathConstants<double>::twoPi * toneHz[ch] * i / toneRate));

        pcm.ints.push_back (std::move (samples));
    }

    return pcm;
}

// The tone of `toneHz` strongest in a channel (Goertzel's power at each).
int dominantTone (const std::vector<double>& samples, int channels)
{
    int best = -1;
    double bestPower = 0;

    for (int t = 0; t < channels; ++t)
    {
        const auto k = 2.0 * std::cos (MathConstants<double>::twoPi * toneHz[t] / toneRate);
        double s1 = 0, s2 = 0;

        for (auto x : samples)
        {
            const auto s = x + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }

        const auto power = s1 * s1 + s2 * s2 - k * s1 * s2;

        if (power > bestPower)
        {
            bestPower = power;
            best = t;
        }
    }

    return best;
}

std::vector<double> channelOf (const std::vector<int16>& interleaved, int channels, int channel)
{
    std::vector<double> samples;

    for (size_t i = (size_t) channel; i < interleaved.size(); i += (size_t) channels)
        samples.push_back (interleaved[i]);

    return samples;
}

std::vector<double> channelOf (const Pcm& pcm, int channel)
{
    return { pcm.ints[(size_t) channel].begin(), pcm.ints[(size_t) channel].end() };
}

} // namespace

//==============================================================================
// WAV orders 3 to 8 channels by its speaker bits, Vorbis otherwise. The reference
// encoder maps a WAV's channels to the Vorbis order, so each must come back in
// its own place; the samples are the library's, channel for channel.
TEST (OggToWav, PutsMoreChannelsInWavOrder)
{
    for (int channels = 3; channels <= 8; ++channels)
    {
        Conversion c (oggSettings);
        const auto source = tone (channels, 20000, 44100);
        writeWav (c.dir / "in.wav", source);
        ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (c.dir / "in.ogg").getFullPathName(), (c.dir / "in.wav").getFullPathName() }));
        const auto raw = rawDecode (c.dir / "in.ogg", c.dir / "ref.raw");

        ASSERT_TRUE (c.toFile (c.dir / "in.ogg", c.dir / "out.wav", StreamConversion::oggToWav));
        auto ours = readWav (c.dir / "out.wav");
        ASSERT_TRUE (ours.has_value());
        ASSERT_EQ (channels, ours->channels());
        ASSERT_EQ ((size_t) (ours->frames() * channels), raw.size()) << channels;

        for (int v = 0; v < channels; ++v)
        {
            const auto ch = (size_t) wavChannelOfVorbis[channels][(size_t) v];

            for (size_t i = 0; i < (size_t) ours->frames(); ++i)
                ASSERT_EQ (raw[i * (size_t) channels + (size_t) v], ours->ints[ch][i])
                    << channels << " channels, channel " << ch << ", frame " << i;

            // The encoder keeps only the lowest frequencies of an LFE channel (WAV's fourth of 6 to 8).
            if (ch != 3 || channels < 6)
            {
                EXPECT_GT (correlation (source.ints[ch], ours->ints[ch]), 0.9)
                    << channels << " channels, channel " << ch;
            }
        }
    }
}

//==============================================================================
struct SpeakerCase
{
    const char* name;
    int channels;
    int64 mask;                 // -1: a plain PCM header, which has none
    std::vector<int> expected;  // the WAV channel heard in each Vorbis channel
    bool knownOrder = true;
};

void PrintTo (const SpeakerCase& c, std::ostream* os)  { *os << c.name; }

class WavToOggLayouts : public testing::TestWithParam<SpeakerCase> {};

// One tone per channel: the reference decoder's raw output, in Vorbis order, has
// each tone where its speaker belongs; an LFE slot filled with a high tone would
// come out nearly silent. Our own decoder puts every tone back in its WAV slot.
TEST_P (WavToOggLayouts, PutEachSpeakerInItsVorbisChannel)
{
    const auto& p = GetParam();
    Conversion c (oggSettings);
    LogCapture log;
    const auto source = sixTones (p.channels, toneRate);

    if (p.mask < 0)
        writeWav (c.dir / "in.wav", source);
    else
        writeExtensibleWav (c.dir / "in.wav", source, source.bits, (uint32) p.mask);

    ASSERT_TRUE (c.toFile (c.dir / "in.wav", c.dir / "in.ogg", StreamConversion::wavToTarget)) << c.last.reason;
    const auto raw = rawDecode (c.dir / "in.ogg", c.dir / "ref.raw");
    ASSERT_EQ ((size_t) (toneRate * p.channels), raw.size());

    for (int v = 0; v < p.channels; ++v)
        EXPECT_EQ (p.expected[(size_t) v], dominantTone (channelOf (raw, p.channels, v), p.channels))
            << "Vorbis channel " << v;

    EXPECT_EQ (! p.knownOrder, log.snapshot().joinIntoString ("\n").contains ("has no Vorbis order"));

    // An order the Vorbis layout lacks is not carried: it reads back as L C R.
    if (! p.knownOrder)
        return;

    ASSERT_TRUE (c.toFile (c.dir / "in.ogg", c.dir / "back.wav", StreamConversion::oggToWav)) << c.last.reason;
    const auto back = readWav (c.dir / "back.wav");
    ASSERT_TRUE (back.has_value());
    ASSERT_EQ (p.channels, back->channels());

    for (int ch = 0; ch < p.channels; ++ch)
        EXPECT_EQ (ch, dominantTone (channelOf (*back, ch), p.channels)) << "WAV channel " << ch << " after the round trip";
}

INSTANTIATE_TEST_SUITE_P (Masks, WavToOggLayouts,
    testing::Values (
        SpeakerCase { "Three", 3, 0x7, wavChannelOfVorbis[3] },
        SpeakerCase { "Quad", 4, 0x33, wavChannelOfVorbis[4] },
        SpeakerCase { "FivePointZero", 5, 0x37, wavChannelOfVorbis[5] },
        SpeakerCase { "FivePointOne", 6, 0x3f, wavChannelOfVorbis[6] },
        SpeakerCase { "SixPointOne", 7, 0x70f, wavChannelOfVorbis[7] },
        SpeakerCase { "SevenPointOne", 8, 0x63f, wavChannelOfVorbis[8] },
        SpeakerCase { "FivePointOneWithoutMask", 6, -1, wavChannelOfVorbis[6] },
        // Side speakers in place of back ones: 5.1 as many files write it.
        SpeakerCase { "FivePointOneSide", 6, 0x60f, wavChannelOfVorbis[6] },
        // Extra speaker bits beyond the channel count are not read.
        SpeakerCase { "FivePointOneMaskOfMore", 6, 0x63f, wavChannelOfVorbis[6] },
        // L R LFE has no Vorbis order: kept as given, and logged.
        SpeakerCase { "LeftRightLfe", 3, 0xb, { 0, 1, 2 }, false },
        SpeakerCase { "MaskOfFewerSpeakers", 6, 0x7, { 0, 1, 2, 3, 4, 5 }, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
struct Link
{
    int channels, rate, frames;
};

// Ogg files of the reference encoder, one per link, each with its own serial
// number, and their concatenation: a chained stream.
File chainedOgg (const TempFolder& dir, const std::vector<Link>& links, std::vector<File>* linkFiles = nullptr)
{
    TempFolder parts;
    MemoryOutputStream chain;

    for (size_t i = 0; i < links.size(); ++i)
    {
        const auto wav = parts / ("link" + String (i) + ".wav");
        const auto ogg = dir / ("link" + String (i) + ".ogg");
        writeWav (wav, tone (links[i].channels, links[i].frames, links[i].rate));
        EXPECT_TRUE (run ({ "oggenc", "-Q", "-s", String (i + 1), "-o", ogg.getFullPathName(), wav.getFullPathName() }));
        MemoryBlock data;
        ogg.loadFileAsData (data);
        chain << data;

        if (linkFiles != nullptr)
            linkFiles->push_back (ogg);
        else
            ogg.deleteFile();
    }

    const auto file = dir / "chain.ogg";
    file.replaceWithData (chain.getData(), chain.getDataSize());
    return file;
}

// A stream that can't seek, like a pipe: the Vorbis library then meets the links
// one by one as it reads.
class UnseekableStream : public MemoryInputStream
{
public:
    using MemoryInputStream::MemoryInputStream;
    bool setPosition (int64) override  { return false; }
};

// How decoding the whole file through a stream that can't seek ended.
struct UnseekableDecode
{
    std::vector<int16> samples;
    bool failed = false;
    String refusal;
};

UnseekableDecode decodeWithoutSeeking (const File& ogg)
{
    MemoryBlock data;
    ogg.loadFileAsData (data);
    UnseekableStream in (data, false);
    ZelvoVorbisDecoder decoder (in);
    UnseekableDecode result;

    if (! decoder.isOpen())
        return { {}, true, decoder.getRefusal() };

    std::vector<int16> block (4096 * (size_t) decoder.getNumChannels());

    for (;;)
    {
        int decoded = 0;
        const auto end = decoder.read (block.data(), 4096, decoded);
        result.samples.insert (result.samples.end(), block.begin(), block.begin() + decoded * decoder.getNumChannels());

        if (end != ZelvoVorbisDecoder::ReadEnd::filled)
            return { result.samples, end == ZelvoVorbisDecoder::ReadEnd::failed, decoder.getRefusal() };
    }
}

std::vector<int16> interleaved (const Pcm& pcm)
{
    std::vector<int16> samples;

    for (size_t i = 0; i < (size_t) pcm.frames(); ++i)
        for (auto& channel : pcm.ints)
            samples.push_back ((int16) channel[i]);

    return samples;
}
} // namespace

// Links of one layout make one WAV: all their audio in order, each link as the
// reference decoder reads it alone. A first link whose audio fits in one page is
// the one the library skipped.
TEST (ChainedOgg, LinksOfOneLayoutDecodeOneAfterAnother)
{
    Conversion c (oggSettings);
    std::vector<File> links;
    const auto chain = chainedOgg (c.dir, { { 2, 44100, 20000 }, { 2, 44100, 120000 }, { 2, 44100, 30000 } }, &links);
    std::vector<int16> expected;

    for (auto& link : links)
    {
        const auto samples = rawDecode (link, c.dir / "link.raw");
        expected.insert (expected.end(), samples.begin(), samples.end());
    }

    ASSERT_EQ ((size_t) 170000 * 2, expected.size());

    ASSERT_TRUE (c.toFile (chain, c.dir / "chain.wav", StreamConversion::oggToWav)) << c.last.reason;
    const auto ours = readWav (c.dir / "chain.wav");
    ASSERT_TRUE (ours.has_value());
    EXPECT_EQ (44100, ours->sampleRate);
    EXPECT_TRUE (expected == interleaved (*ours));
    EXPECT_EQ (1.0f, c.host.steps.back().progress);

    const auto unseekable = decodeWithoutSeeking (chain);
    EXPECT_FALSE (unseekable.failed) << unseekable.refusal;
    EXPECT_TRUE (expected == unseekable.samples) << "without seeking";
}

struct ChainCase
{
    const char* name;
    std::vector<Link> links;
    const char* reason;
};

void PrintTo (const ChainCase& c, std::ostream* os)  { *os << c.name; }

class DifferingChains : public testing::TestWithParam<ChainCase> {};

// A WAV has one layout: links that differ are refused, and an older target stays.
// A source that can't seek is refused when the differing link comes.
TEST_P (DifferingChains, AreRefusedWithTheirReason)
{
    const auto& p = GetParam();
    Conversion c (oggSettings);
    const auto chain = chainedOgg (c.dir, p.links);
    const auto target = c.dir / "chain.wav";
    target.replaceWithText ("old target");

    EXPECT_FALSE (c.toFile (chain, target, StreamConversion::oggToWav));
    EXPECT_FALSE (c.last.isStopped());
    EXPECT_EQ (String (p.reason), c.last.reason);
    EXPECT_EQ (String ("old target"), target.loadFileAsString());
    EXPECT_EQ (StringArray ({ "chain.ogg", "chain.wav" }), c.dir.fileNames());

    const auto unseekable = decodeWithoutSeeking (chain);
    EXPECT_TRUE (unseekable.failed);
    EXPECT_EQ (String (p.reason), unseekable.refusal) << "without seeking";
}

INSTANTIATE_TEST_SUITE_P (Links, DifferingChains,
    testing::Values (
        ChainCase { "StereoThenMono", { { 2, 44100, 20000 }, { 1, 44100, 20000 } },
                    "the Ogg file's second stream has 1 channel, the first 2" },
        ChainCase { "MonoThenStereo", { { 1, 44100, 20000 }, { 2, 44100, 20000 } },
                    "the Ogg file's second stream has 2 channels, the first 1" },
        ChainCase { "RateUp", { { 2, 44100, 20000 }, { 2, 48000, 20000 } },
                    "the Ogg file's second stream is at 48000 Hz, the first at 44100 Hz" },
        ChainCase { "RateDown", { { 2, 48000, 20000 }, { 2, 44100, 20000 } },
                    "the Ogg file's second stream is at 44100 Hz, the first at 48000 Hz" },
        ChainCase { "ThirdLinkDiffers", { { 2, 44100, 20000 }, { 2, 44100, 100000 }, { 1, 44100, 20000 } },
                    "the Ogg file's third stream has 1 channel, the first 2" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
// Ogg's page checksum: CRC-32 of polynomial 0x04c11db7, not reflected, over the
// page with its checksum field zeroed.
uint32 oggCrc (const uint8* data, size_t size)
{
    uint32 crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (uint32) data[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    return crc;
}

// Multiplies the granule position of the file's last page, and seals the page again.
void inflateLastGranule (const File& ogg, int64 factor)
{
    MemoryBlock data;
    ogg.loadFileAsData (data);
    auto* bytes = static_cast<uint8*> (data.getData());
    size_t last = 0;

    for (size_t pos = 0; pos + 27 <= data.getSize();)
    {
        last = pos;
        const auto segments = (size_t) bytes[pos + 26];
        size_t body = 0;

        for (size_t s = 0; s < segments; ++s)
            body += bytes[pos + 27 + s];

        pos += 27 + segments + body;
    }

    auto* page = bytes + last;
    const auto size = data.getSize() - last;
    const auto granule = (int64) ByteOrder::littleEndianInt64 (page + 6) * factor;

    for (int i = 0; i < 8; ++i)
        page[6 + i] = (uint8) ((uint64) granule >> (8 * i));

    std::fill (page + 22, page + 26, (uint8) 0);
    const auto crc = oggCrc (page, size);

    for (int i = 0; i < 4; ++i)
        page[22 + i] = (uint8) (crc >> (8 * i));

    ogg.replaceWithData (data.getData(), data.getSize());
}
} // namespace

// The last page says ten times the real length: the frames that are there, no
// silence after them, and the progress still ends at the end. (The file has
// several pages: a lie on the only one reads as a stream that starts late.)
TEST (OggToWav, ALyingLengthGivesTheFramesDelivered)
{
    Conversion c (oggSettings);
    writeWav (c.dir / "in.wav", tone (2, 200000, 44100));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (c.dir / "in.ogg").getFullPathName(), (c.dir / "in.wav").getFullPathName() }));
    const auto expected = rawDecode (c.dir / "in.ogg", c.dir / "ref.raw");
    ASSERT_EQ ((size_t) 200000 * 2, expected.size());
    inflateLastGranule (c.dir / "in.ogg", 10);
    {
        MemoryBlock data;
        (c.dir / "in.ogg").loadFileAsData (data);
        MemoryInputStream in (data, false);
        ASSERT_EQ (2000000, ZelvoVorbisDecoder (in).getLength()) << "the length the last page claims";
    }

    ASSERT_TRUE (c.toFile (c.dir / "in.ogg", c.dir / "out.wav", StreamConversion::oggToWav)) << c.last.reason;
    const auto ours = readWav (c.dir / "out.wav");
    ASSERT_TRUE (ours.has_value());
    // What the reference decoder reads from the lying file: the real frames and the
    // rest of the last block, which the page's position no longer cuts off.
    const auto lying = rawDecode (c.dir / "in.ogg", c.dir / "lying.raw");
    EXPECT_TRUE (lying == interleaved (*ours));
    EXPECT_LT (ours->frames(), 200000 + 2048);
    ASSERT_GE (lying.size(), expected.size());
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), lying.begin()));

    for (auto& step : c.host.steps)
        EXPECT_LE (step.progress, 1.0f);

    EXPECT_EQ (1.0f, c.host.steps.back().progress);
}
