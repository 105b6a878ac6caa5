#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The numbers of the WAV format that our own WAV writers and the Vorbis codec share.
namespace WavFormat
{
// WAVE_FORMAT_EXTENSIBLE's sub-format for integer PCM.
inline constexpr juce::uint8 pcmSubFormat[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

// The speaker bits of a channel mask; a WAV stores its channels in the order of these bits.
namespace Speaker
{
inline constexpr juce::uint32 frontLeft = 0x1, frontRight = 0x2, frontCentre = 0x4, lowFrequency = 0x8,
                              backLeft = 0x10, backRight = 0x20, backCentre = 0x100,
                              sideLeft = 0x200, sideRight = 0x400;
}

inline constexpr int maxVorbisLayoutChannels = 8;

// The speaker of each channel of a Vorbis stream of 1 to 8 channels, in the
// stream's own order, which differs from WAV's: 5.1 is FL C FR BL BR LFE.
inline constexpr juce::uint32 vorbisSpeakers[maxVorbisLayoutChannels][maxVorbisLayoutChannels] = {
    { Speaker::frontCentre },
    { Speaker::frontLeft, Speaker::frontRight },
    { Speaker::frontLeft, Speaker::frontCentre, Speaker::frontRight },
    { Speaker::frontLeft, Speaker::frontRight, Speaker::backLeft, Speaker::backRight },
    { Speaker::frontLeft, Speaker::frontCentre, Speaker::frontRight, Speaker::backLeft, Speaker::backRight },
    { Speaker::frontLeft, Speaker::frontCentre, Speaker::frontRight, Speaker::backLeft, Speaker::backRight,
      Speaker::lowFrequency },
    { Speaker::frontLeft, Speaker::frontCentre, Speaker::frontRight, Speaker::sideLeft, Speaker::sideRight,
      Speaker::backCentre, Speaker::lowFrequency },
    { Speaker::frontLeft, Speaker::frontCentre, Speaker::frontRight, Speaker::sideLeft, Speaker::sideRight,
      Speaker::backLeft, Speaker::backRight, Speaker::lowFrequency }
};

// The speaker positions a player assumes for each channel count, 0 when there are none:
// the same speakers as the Vorbis layout of that count.
inline constexpr juce::uint32 speakerMask (int channels) noexcept
{
    if (channels < 1 || channels > maxVorbisLayoutChannels)
        return 0;

    juce::uint32 mask = 0;

    for (int ch = 0; ch < channels; ++ch)
        mask |= vorbisSpeakers[channels - 1][ch];

    return mask;
}

// How the channels of a WAV line up with those of a Vorbis stream.
struct VorbisOrder
{
    enum class Kind
    {
        same,       // channel for channel: mono, stereo, quad, or more than 8 channels (no order defined)
        remapped,   // wavChannel says where each Vorbis channel is
        unknown     // the mask names speakers the Vorbis layout lacks
    };

    Kind kind = Kind::same;
    std::array<int, maxVorbisLayoutChannels> wavChannel {};   // for each Vorbis channel
};

// The order for a WAV of `channels` channels whose mask is `mask`; 0 stands for
// the default speakers of the count. A mask naming more speakers than there are
// channels gives its lowest ones, as WAV reads it. Side speakers stand in for back
// ones (5.1 is written with either pair), but not when both pairs are named.
inline VorbisOrder vorbisOrder (int channels, juce::uint32 mask) noexcept
{
    if (channels <= 2 || channels > maxVorbisLayoutChannels)
        return {};

    if (mask == 0)
        mask = speakerMask (channels);

    juce::uint32 wavSpeakers[maxVorbisLayoutChannels] {};
    int found = 0;

    for (juce::uint32 bit = 1; bit != 0 && found < channels; bit <<= 1)
        if ((mask & bit) != 0)
            wavSpeakers[found++] = bit;

    VorbisOrder order { VorbisOrder::Kind::unknown, {} };

    if (found < channels)
        return order;

    auto wavChannelOf = [&] (juce::uint32 speaker)
    {
        for (int ch = 0; ch < channels; ++ch)
            if (wavSpeakers[ch] == speaker)
                return ch;

        return -1;
    };

    auto standIn = [] (juce::uint32 speaker)
    {
        return speaker == Speaker::backLeft ? Speaker::sideLeft : speaker == Speaker::backRight ? Speaker::sideRight : 0;
    };

    bool identity = true;
    juce::uint32 used = 0;

    for (int v = 0; v < channels; ++v)
    {
        const auto speaker = vorbisSpeakers[channels - 1][v];
        auto ch = wavChannelOf (speaker);

        if (ch < 0 && standIn (speaker) != 0)
            ch = wavChannelOf (standIn (speaker));

        if (ch < 0 || (used & (1u << ch)) != 0)
            return order;

        used |= 1u << ch;
        order.wavChannel[(size_t) v] = ch;
        identity = identity && ch == v;
    }

    order.kind = identity ? VorbisOrder::Kind::same : VorbisOrder::Kind::remapped;
    return order;
}
} // namespace WavFormat
