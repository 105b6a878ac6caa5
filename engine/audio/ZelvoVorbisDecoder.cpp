#include "engine/audio/ZelvoVorbisDecoder.h"

#include "engine/audio/WavFormat.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>

#include <emmintrin.h>

namespace
{
// 16-bit samples exactly as the library's own 16-bit read makes them (and the
// reference decoder writes them): scaled by 32768, rounded to nearest, ties to
// even (the processor's default mode, which the library's conversion also uses),
// clipped. The library converts one sample at a time; four at once here.
int16 toInt16 (float sample)
{
    const auto v = _mm_cvtss_si32 (_mm_set_ss (sample * 32768.0f));
    return (int16) jlimit (-32768, 32767, v);
}

void interleaveStereo (const float* left, const float* right, int frames, int16* dest)
{
    const auto scale = _mm_set1_ps (32768.0f);
    int i = 0;

    for (; i + 4 <= frames; i += 4, dest += 8)
    {
        const auto l = _mm_cvtps_epi32 (_mm_mul_ps (_mm_loadu_ps (left + i), scale));
        const auto r = _mm_cvtps_epi32 (_mm_mul_ps (_mm_loadu_ps (right + i), scale));
        // A product beyond int32 converts to INT32_MIN, as in the library: -32768 after saturation.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest),
                          _mm_packs_epi32 (_mm_unpacklo_epi32 (l, r), _mm_unpackhi_epi32 (l, r)));
    }

    for (; i < frames; ++i, dest += 2)
    {
        dest[0] = toInt16 (left[i]);
        dest[1] = toInt16 (right[i]);
    }
}

size_t readSource (void* buffer, size_t size, size_t count, void* source)
{
    const auto wanted = size * count;

    if (size == 0 || wanted == 0)
        return 0;

    const auto got = static_cast<InputStream*> (source)->read (buffer, (int) jmin (wanted, (size_t) 1 << 30));
    return got > 0 ? (size_t) got / size : 0;
}

int seekSource (void* source, ogg_int64_t offset, int whence)
{
    auto& in = *static_cast<InputStream*> (source);

    if (whence == SEEK_CUR)
        offset += in.getPosition();
    else if (whence == SEEK_END)
        offset += in.getTotalLength();

    return in.setPosition (offset) ? 0 : -1;
}

long tellSource (void* source)
{
    return (long) static_cast<InputStream*> (source)->getPosition();
}

String ordinal (int index)
{
    static const char* const words[] = { "first", "second", "third", "fourth", "fifth",
                                         "sixth", "seventh", "eighth", "ninth", "tenth" };
    return index < (int) std::size (words) ? String (words[index]) : "stream " + String (index + 1) + "'s";
}

String channelCount (int channels)
{
    return String (channels) + (channels == 1 ? " channel" : " channels");
}

// Why link `link` can't follow the first into one WAV, or nothing.
String mismatch (int channels, long rate, const vorbis_info& other, int link)
{
    const auto which = "the Ogg file's " + ordinal (link) + " stream ";

    if (other.channels != channels)
        return which + "has " + channelCount (other.channels) + ", the first " + String (channels);

    if (other.rate != rate)
        return which + "is at " + String (other.rate) + " Hz, the first at " + String (rate) + " Hz";

    return {};
}
} // namespace

struct ZelvoVorbisDecoder::File
{
    OggVorbis_File vf {};
};

ZelvoVorbisDecoder::ZelvoVorbisDecoder (InputStream& s) : source (s), file (std::make_unique<File>())
{
    const ov_callbacks callbacks { readSource, seekSource, nullptr, tellSource };

    if (ov_open_callbacks (&source, &file->vf, nullptr, 0, callbacks) != 0)
        return;

    open = true;
    const auto& first = *ov_info (&file->vf, 0);
    numChannels = first.channels;
    sampleRate = (double) first.rate;
    length = jmax ((ogg_int64_t) 0, ov_pcm_total (&file->vf, -1));

    // A seekable source has its links known now; others are checked as they come.
    const auto links = (int) ov_streams (&file->vf);

    for (int link = 1; link < links; ++link)
        if (const auto why = mismatch (first.channels, first.rate, *ov_info (&file->vf, link), link); why.isNotEmpty())
        {
            refusal = why;
            return;
        }

    // The library's open leaves a chain behind its first link when that link's
    // audio fits in one page, and the link would be lost: start again at the top.
    if (links > 1 && ov_raw_seek (&file->vf, 0) != 0)
        return;

    currentSerial = ov_serialnumber (&file->vf, 0);
    refusal.clear();
}

ZelvoVorbisDecoder::~ZelvoVorbisDecoder()
{
    if (open)
        ov_clear (&file->vf);
}

uint32 ZelvoVorbisDecoder::getWavChannelMask() const noexcept
{
    // Mono and stereo need no mask: the plain header says the same.
    return numChannels >= 3 ? WavFormat::speakerMask (numChannels) : 0;
}

ZelvoVorbisDecoder::ReadEnd ZelvoVorbisDecoder::read (int16* interleaved, int frames, int& decoded)
{
    decoded = 0;

    if (! isOpen())
        return ReadEnd::failed;

    // The mask this decoder reports is the default one of the count.
    const auto order = WavFormat::vorbisOrder (numChannels, 0);
    const bool remap = order.kind == WavFormat::VorbisOrder::Kind::remapped;

    while (decoded < frames)
    {
        auto* dest = interleaved + (size_t) decoded * (size_t) numChannels;
        float** pcm = nullptr;
        int bitstream = 0;   // numbered only when the source can seek: links are told apart by serial below
        const auto got = ov_read_float (&file->vf, &pcm, frames - decoded, &bitstream);

        if (got == OV_HOLE)
            continue;   // a gap in the pages: the library resumes after it, as the reference decoder does

        if (got < 0)
            return ReadEnd::failed;

        if (got == 0)
            return ReadEnd::streamEnded;

        // A link met on the way may change the layout, and a WAV has only one.
        // Without seeking the library numbers no links, so they are counted here.
        if (const auto serial = ov_serialnumber (&file->vf, -1); serial != currentSerial)
        {
            currentSerial = serial;
            ++currentLink;

            if (const auto why = mismatch (numChannels, (long) sampleRate, *ov_info (&file->vf, -1), currentLink);
                why.isNotEmpty())
            {
                refusal = why;
                return ReadEnd::failed;
            }
        }

        const auto n = (int) got;

        if (numChannels == 2)
        {
            interleaveStereo (pcm[0], pcm[1], n, dest);
        }
        else
        {
            for (int v = 0; v < numChannels; ++v)
            {
                const auto channel = remap ? order.wavChannel[(size_t) v] : v;

                for (int i = 0; i < n; ++i)
                    dest[(size_t) i * (size_t) numChannels + (size_t) channel] = toInt16 (pcm[v][i]);
            }
        }

        decoded += n;
    }

    return ReadEnd::filled;
}
