#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

using namespace juce;

// Writes FLAC through libFLAC's stream encoder at every integer depth FLAC
// holds, 4 to 32 bits; the framework's writer takes 16 and 24 only. The encoder
// runs in verify mode: it decodes every frame it makes and compares it with
// what it was given, so a file that would not give the samples back fails
// rather than passing as good. The output must be able to seek: the header
// gets its sample count and MD5 signature at the end.
class ZelvoFlacWriter : public AudioFormatWriter
{
public:
    // As the framework's writers: when the encoder refuses the layout, null is
    // returned and `out` stays the caller's; `refusal` says why.
    static std::unique_ptr<ZelvoFlacWriter> create (OutputStream* out, double sampleRate, unsigned int channelCount,
                                                    unsigned int bits, String& refusal);
    ~ZelvoFlacWriter() override;

    // Samples are left-justified 32-bit integers, as every integer writer takes
    // them; bits below the depth must be zero, or nothing would keep them.
    bool write (const int** samplesToWrite, int numSamples) override;
    // Encodes the last frames and completes the header. False on any failure
    // so far, whose reason getError() gives.
    bool finish();
    // Why writing failed, in plain words; empty while nothing went wrong.
    const String& getError() const noexcept  { return error; }

private:
    struct Library;   // libFLAC's encoder and its callbacks, kept out of this header

    ZelvoFlacWriter (OutputStream* out, double sampleRate, unsigned int channelCount, unsigned int bits);
    void failWithEncoderState();

    std::unique_ptr<Library> library;
    bool finished = false;
    String error;
    HeapBlock<int> block;         // the samples at their depth, for the encoder
    HeapBlock<int*> channels;
    int blockFrames = 0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoFlacWriter)
};
