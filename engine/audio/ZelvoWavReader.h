#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

using namespace juce;

// The framework's WAV reader, also for a WAV whose writer could not go back to
// fill in its sizes (one written to a pipe): its data chunk announces a
// placeholder (0x7FFFF000, 0xFFFFFFFF or 0) and so does the RIFF chunk. When
// the data chunk is the last chunk of the file and its size is a placeholder or
// runs past the end of the file, its samples run to the end of the file, in
// whole frames. A data chunk that the RIFF chunk announces more chunks after
// keeps its size: cut short, it is a file that ends too soon.
// The reader's bitsPerSample is the size of the containers the samples are
// read from; how many of their top bits count, validBits() tells.
class ZelvoWavReader
{
public:
    // As WavAudioFormat::createReaderFor (in, false): the reader owns `in`, or
    // null is returned and `in` stays the caller's.
    static AudioFormatReader* create (InputStream* in);
    // The valid bits of a WAVE_FORMAT_EXTENSIBLE integer source of `create`,
    // otherwise its bits per sample.
    static unsigned int validBits (const AudioFormatReader& reader);

private:
    // Where `create` keeps the valid bits among the reader's metadata.
    static constexpr const char* validBitsKey = "ZelvoValidBits";
};
