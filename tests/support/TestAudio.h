#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Writes a WAV file of deterministic, full-range integer noise, so that every bit of
// every sample matters when a conversion is compared with its source.
bool writeTestWav (const juce::File& file, int channels, double sampleRate, int bitsPerSample,
                   juce::int64 frames, juce::uint32 seed = 1);
