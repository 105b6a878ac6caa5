#include "engine/ZelvoVorbisDecoder.h"

#include "engine/WavFormat.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr int bytesPerSample = 2;
constexpr int littleEndian = 0;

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

// Vorbis orders 3 to 8 channels FL C FR ... LFE last; WAV's order follows its
// speaker bits: FL FR FC LFE BL BR (BC) SL SR.
constexpr int lcr[] = { 0, 2, 1 };
constexpr int fivePointZero[] = { 0, 2, 1, 3, 4 };
constexpr int fivePointOne[] = { 0, 2, 1, 5, 3, 4 };
constexpr int sixPointOne[] = { 0, 2, 1, 6, 5, 3, 4 };
constexpr int sevenPointOne[] = { 0, 2, 1, 7, 5, 6, 3, 4 };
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
    const auto* info = ov_info (&file->vf, -1);
    numChannels = info->channels;
    sampleRate = (double) info->rate;
    length = jmax ((ogg_int64_t) 0, ov_pcm_total (&file->vf, -1));
}

ZelvoVorbisDecoder::~ZelvoVorbisDecoder()
{
    if (open)
        ov_clear (&file->vf);
}

const int* ZelvoVorbisDecoder::vorbisChannelForWav (int channels) noexcept
{
    switch (channels)
    {
        case 3: return lcr;
        case 5: return fivePointZero;
        case 6: return fivePointOne;
        case 7: return sixPointOne;
        case 8: return sevenPointOne;
        default: return nullptr;   // mono, stereo and quad agree; more have no order
    }
}

uint32 ZelvoVorbisDecoder::getWavChannelMask() const noexcept
{
    // Mono and stereo need no mask: the plain header says the same.
    return numChannels >= 3 ? WavFormat::speakerMask (numChannels) : 0;
}

ZelvoVorbisDecoder::ReadEnd ZelvoVorbisDecoder::read (int16* interleaved, int frames, int& decoded)
{
    decoded = 0;

    if (! open)
        return ReadEnd::failed;

    const auto* fromVorbis = vorbisChannelForWav (numChannels);
    const int frameBytes = numChannels * bytesPerSample;

    while (decoded < frames)
    {
        auto* dest = interleaved + (size_t) decoded * (size_t) numChannels;
        int link = 0;
        const auto got = ov_read (&file->vf, reinterpret_cast<char*> (dest), (frames - decoded) * frameBytes,
                                  littleEndian, bytesPerSample, 1, &link);

        if (got == OV_HOLE)
            continue;   // a gap in the pages: the library resumes after it, as the reference decoder does

        if (got < 0)
            return ReadEnd::failed;

        if (got == 0)
            return ReadEnd::streamEnded;

        // A chained stream may change its layout; this one writes a single layout.
        if (ov_info (&file->vf, link)->channels != numChannels)
            return ReadEnd::failed;

        const auto n = (int) (got / frameBytes);

        if (fromVorbis != nullptr)
        {
            int16 frame[8];

            for (int i = 0; i < n; ++i, dest += numChannels)
            {
                std::copy (dest, dest + numChannels, frame);

                for (int ch = 0; ch < numChannels; ++ch)
                    dest[ch] = frame[fromVorbis[ch]];
            }
        }

        decoded += n;
    }

    return ReadEnd::filled;
}
