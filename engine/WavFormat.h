#pragma once

#include <juce_core/juce_core.h>

// The numbers of the WAV format that our own WAV writers and the Vorbis decoder share.
namespace WavFormat
{
// WAVE_FORMAT_EXTENSIBLE's sub-format for integer PCM.
inline constexpr juce::uint8 pcmSubFormat[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

// The speaker positions a player assumes for each channel count, 0 when there are none:
// FL 0x1, FR 0x2, FC 0x4, LFE 0x8, BL 0x10, BR 0x20, BC 0x100, SL 0x200, SR 0x400.
inline constexpr juce::uint32 speakerMask (int channels) noexcept
{
    switch (channels)
    {
        case 1:  return 0x4;
        case 2:  return 0x3;
        case 3:  return 0x7;
        case 4:  return 0x33;
        case 5:  return 0x37;
        case 6:  return 0x3f;
        case 7:  return 0x70f;
        case 8:  return 0x63f;
        default: return 0;
    }
}
} // namespace WavFormat
