/*
 * Converts audio between WAV, FLAC and Ogg Vorbis in blocks of frames, from an input stream to an
 * output stream or a target file. convertToFile() opens a ZelvoTargetFile, lets convert() choose
 * the conversion and commits the file unless that failed. WAV and FLAC sources go through
 * transcode() and runBlocks() with the framework's readers and writers; Ogg sources are decoded
 * and written by classes of our own. Both ways meet in copyBlocks(), the loop that reports to the
 * host and asks it whether to stop. Failed writes are noted in a `writeFailed` flag, which is read
 * again once the file is finished.
 */
#include "engine/ZelvoTranscoder.h"

#include <juce_events/juce_events.h>

#include "engine/CheckedOutputStream.h"
#include "engine/ZelvoTargetFile.h"
#include "engine/ZelvoVorbisDecoder.h"
#include "engine/ZelvoWavWriter.h"

namespace
{
String applicationName()
{
    if (auto* app = JUCEApplicationBase::getInstance())
        return app->getApplicationName();

    return JUCE_APPLICATION_NAME_STRING;
}

// The framework's own float-to-integer rule, written so that it vectorises.
void floatsToInts (int* dest, const float* src, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto x = src[i];
        // Full scale and beyond is pinned before the multiplication, so 1.5f gives 2147483647
        // instead of overflowing an int; 0.25f gives 536870912. The product is a double because a
        // float can't hold 2147483647 exactly.
        dest[i] = x <= -1.0f ? std::numeric_limits<int>::min()
                : x >= 1.0f  ? std::numeric_limits<int>::max()
                             : roundToInt ((double) std::numeric_limits<int>::max() * (double) x);
    }
}

// One block of frames for every channel, allocated once per conversion. Integer
// sources and targets are copied as integers (exact); a float source or target
// goes through floats, as only that path reads and writes them correctly.
class BlockCopier
{
public:
    // All channels share one allocation: with 2 channels and 4096 frames it holds 8192 samples,
    // and channel 1 starts at sample 4096. A failed allocation leaves null pointers behind, so
    // isValid() must be asked before read() or write().
    BlockCopier (AudioFormatReader& r, AudioFormatWriter& w, int frames)
        : reader (r), writer (w), numChannels ((int) r.numChannels), blockFrames (frames),
          floatPath (r.usesFloatingPointData || w.isFloatingPoint()),
          convertToInts (floatPath && ! w.isFloatingPoint())
    {
        const auto size = (size_t) numChannels * (size_t) blockFrames;
        samples.malloc (size);
        channels.calloc ((size_t) numChannels + 1);

        if (convertToInts)
        {
            floats.malloc (size);
            floatChannels.calloc ((size_t) numChannels + 1);
        }

        if (isValid())
            for (size_t c = 0; c < (size_t) numChannels; ++c)
            {
                channels[c] = samples + c * (size_t) blockFrames;

                if (convertToInts)
                    floatChannels[c] = floats + c * (size_t) blockFrames;
            }
    }

    bool isValid() const noexcept
    {
        return samples != nullptr && channels != nullptr
            && (! convertToInts || (floats != nullptr && floatChannels != nullptr));
    }

    // `frames` must not exceed the block size given to the constructor. After a true result
    // `channels` holds what the writer expects: integers for an integer target, float bits for a
    // float one.
    bool read (int64 start, int frames)
    {
        if (! floatPath)
            return reader.read (channels.get(), numChannels, start, frames, false);

        // The int buffer is only storage of the same width here; the writer takes the float bits
        // back out through the same int pointers.
        if (! convertToInts)
            return reader.read (reinterpret_cast<float* const*> (channels.get()), numChannels, start, frames);

        if (! reader.read (floatChannels.get(), numChannels, start, frames))
            return false;

        for (int c = 0; c < numChannels; ++c)
            floatsToInts (channels[c], floatChannels[c], frames);

        return true;
    }

    bool write (int frames)
    {
        return writer.write (const_cast<const int**> (channels.get()), frames);
    }

private:
    AudioFormatReader& reader;
    AudioFormatWriter& writer;
    const int numChannels, blockFrames;
    const bool floatPath, convertToInts;
    HeapBlock<int> samples;
    HeapBlock<int*> channels;
    HeapBlock<float> floats;          // only for a float source and an integer target
    HeapBlock<float*> floatChannels;
};
} // namespace

namespace
{
// Only the encoders log their failures.
ZelvoTranscoder::Result failure (const String& why, bool log)
{
    if (log)
        Logger::writeToLog (why);

    return ZelvoTranscoder::Result::failed (why);
}
} // namespace

ZelvoTranscoder::ZelvoTranscoder (const ZelvoConversionSettings& s, Host& h) : settings (s), host (h) {}

// Settings 0, 1 and 2 become 0, 5 and 10; anything outside is clamped first, so 7 gives 10 and -1
// gives 0.
int ZelvoTranscoder::vorbisQualityIndex (int oggQualitySetting) noexcept
{
    // The framework's Vorbis writer takes tenths of quality.
    return jlimit (0, 2, oggQualitySetting) * 5;
}

ZelvoTranscoder::Result ZelvoTranscoder::wav2flac (InputStream& in, OutputStream& out)
{
    Logger::writeToLog ("wav2flac() in size: " + String (in.getTotalLength()));
    WavAudioFormat wav;
    FlacAudioFormat flac;
    // Index 0 leaves libFLAC at its own defaults.
    return transcode (in, out, wav, flac, 0, SourceCheck::shortRead, true);
}

ZelvoTranscoder::Result ZelvoTranscoder::wav2ogg (InputStream& in, OutputStream& out)
{
    Logger::writeToLog ("wav2ogg() in size: " + String (in.getTotalLength()));
    WavAudioFormat wav;
    OggVorbisAudioFormat ogg;
    return transcode (in, out, wav, ogg, vorbisQualityIndex (settings.getOggQuality()),
                      SourceCheck::shortRead, true);
}

ZelvoTranscoder::Result ZelvoTranscoder::ogg2wav (InputStream& in, OutputStream& out)
{
    // Not the framework's reader: its floats come back truncated, one step off
    // the library's own rounding, and it pads a lying length with silence. The
    // library's samples are already WAV's, so they go out as they come.
    ZelvoVorbisDecoder decoder (in);

    if (! decoder.isOpen())
        return Result::failed ("can't create audioFormatReader");

    const auto length = decoder.getLength();

    if (length <= 0)
        return Result::failed ("the source holds no samples");

    // Declared before the stream that refers to it, so that it is destroyed after it.
    bool writeFailed = false;
    CheckedOutputStream output (out, writeFailed);
    ZelvoWavWriter writer (output, decoder.getNumChannels(), (int) decoder.getSampleRate(),
                           decoder.getWavChannelMask());
    const auto blockFrames = blockFramesFor (length);
    HeapBlock<int16> block ((size_t) decoder.getNumChannels() * (size_t) blockFrames);

    if (! writer.writeHeader())
        return Result::failed ("can't write the output");

    // The position is ignored: the decoder reads on from where it stopped, so the blocks must be
    // asked for in order.
    auto result = copyBlocks (length, blockFrames, [&] (int64, int frames)
    {
        int decoded = 0;
        const auto end = decoder.read (block, frames, decoded);

        if (end == ZelvoVorbisDecoder::ReadEnd::failed)
            return BlockEnd { BlockEnd::Kind::failed, "can't read the source" };

        // Frames that arrived before the stream's end are still written. If 10000 were announced
        // and the end comes after 9000, the file gets 9000 and the conversion counts as completed.
        if (decoded > 0 && ! writer.write (block, decoded))
            return BlockEnd { BlockEnd::Kind::failed, "can't write the output" };

        return BlockEnd { end == ZelvoVorbisDecoder::ReadEnd::streamEnded ? BlockEnd::Kind::sourceEnded
                                                                          : BlockEnd::Kind::copied, {} };
    });

    // A stopped conversion leaves a complete file too.
    if (! result.isFailed() && ! writer.finish())
        return Result::failed ("can't write the output");

    if (writeFailed && ! result.isFailed())
        return Result::failed ("can't write the output");

    return result;
}

ZelvoTranscoder::Result ZelvoTranscoder::flac2wav (InputStream& in, OutputStream& out)
{
    FlacAudioFormat flac;
    WavAudioFormat wav;
    // libFLAC reads ahead and ends short on every file, but it asks for more
    // at the end only when frames its header promised are missing.
    return transcode (in, out, flac, wav, 1, SourceCheck::moreAtEnd, false);
}

ZelvoTranscoder::Result ZelvoTranscoder::wav2any (InputStream& in, OutputStream& out)
{
    // The comparison is exact and case-sensitive. ZelvoWorkerThread::targetFor() uses the same
    // setting as the target's extension, so a new format needs a branch here under that same word.
    auto format = settings.getEncodeFormat();

    if (format == "flac")
        return wav2flac (in, out);

    if (format == "ogg")
        return wav2ogg (in, out);

    return Result::failed ("unknown encode format \"" + format + "\"");
}

ZelvoTranscoder::Result ZelvoTranscoder::convert (InputStream& in, OutputStream& out, StreamConversion kind)
{
    switch (kind)
    {
        case StreamConversion::oggToWav:    return ogg2wav (in, out);
        case StreamConversion::flacToWav:   return flac2wav (in, out);
        case StreamConversion::wavToTarget: return wav2any (in, out);
    }

    return Result::failed ("unknown conversion");
}

ZelvoTranscoder::Result ZelvoTranscoder::transcode (InputStream& in, OutputStream& out, AudioFormat& sourceFormat,
                                                    AudioFormat& targetFormat, int qualityIndex, SourceCheck check,
                                                    bool log)
{
    auto input = std::make_unique<CheckedInputStream> (in);
    // `false` tells the format not to delete the stream when it can't open it: `input` still owns
    // it then and frees it on the early return.
    std::unique_ptr<AudioFormatReader> reader (sourceFormat.createReaderFor (input.get(), false));

    if (reader == nullptr)
        return failure ("can't create audioFormatReader", log);

    auto& checkedInput = *input.release();   // the reader owns it now
    // What was noted while the header was read must not count: runBlocks() judges only the reads
    // made for samples.
    checkedInput.resetNotes();

    // The writer still writes while it is being destroyed, so this flag has to outlive it on every
    // return; being declared earlier, it does.
    bool writeFailed = false;
    auto output = std::make_unique<CheckedOutputStream> (out, writeFailed);
    StringPairArray metadata;

    if (dynamic_cast<OggVorbisAudioFormat*> (&targetFormat) != nullptr)
        metadata.set (OggVorbisAudioFormat::encoderName, applicationName());

    // The target takes over the source's rate, channel count and bit depth. Null means the format
    // can't write that combination, and `output` then still owns the stream.
    std::unique_ptr<AudioFormatWriter> writer (targetFormat.createWriterFor (output.get(), reader->sampleRate,
                                                                             reader->numChannels,
                                                                             (int) reader->bitsPerSample,
                                                                             metadata, qualityIndex));
    if (writer == nullptr)
        return failure ("can't create audioFormatWriter", log);

    output.release();   // the writer owns it now

    auto result = runBlocks (*reader, *writer, checkedInput, check, writeFailed, log);
    writer.reset();     // finishes the file: headers and final frames are written here

    // Asked only after the reset, as a failure in those last writes shows up in the flag alone. An
    // earlier failure keeps its own message.
    if (writeFailed && ! result.isFailed())
        return Result::failed ("can't write the output");

    return result;
}

// A source of 1000 frames with a buffer size of 4096 gets blocks of 1000. The result must be above
// zero, since copyBlocks() moves on by it; callers turn away empty sources first.
int ZelvoTranscoder::blockFramesFor (int64 length) const
{
    return (int) jmin ((int64) settings.getBufferSize(), length);
}

ZelvoTranscoder::Result ZelvoTranscoder::runBlocks (AudioFormatReader& reader, AudioFormatWriter& writer,
                                                    const CheckedInputStream& input, SourceCheck check,
                                                    const bool& writeFailed, bool log)
{
    const auto length = reader.lengthInSamples;

    if (length <= 0)
        return Result::failed ("the source holds no samples");

    const auto blockFrames = blockFramesFor (length);
    BlockCopier copier (reader, writer, blockFrames);

    if (! copier.isValid())
        return failure ("can't create AudioSampleBuffer", log);

    // A reader may report success on a source that was cut off, so the stream's own notes decide,
    // by the rule the caller chose for its source format.
    auto sourceCut = [&] { return (check == SourceCheck::shortRead && input.endedShort())
                               || (check == SourceCheck::moreAtEnd && input.wantedMoreAtEnd()); };

    return copyBlocks (length, blockFrames, [&] (int64 pos, int frames)
    {
        if (! copier.read (pos, frames))
            return BlockEnd { BlockEnd::Kind::failed, "can't read the source" };

        if (sourceCut())
            return BlockEnd { BlockEnd::Kind::failed, "the source ends before its announced length" };

        if (! copier.write (frames) || writeFailed)
            return BlockEnd { BlockEnd::Kind::failed, "can't write the output" };

        return BlockEnd {};
    });
}

// Calls `copy` for consecutive ranges until the length is covered, the source ends, a block fails
// or the host asks to stop. A length of 10000 in blocks of 4096 gives the calls (0, 4096), (4096,
// 4096) and (8192, 1808).
ZelvoTranscoder::Result ZelvoTranscoder::copyBlocks (int64 length, int blockFrames, const CopyBlock& copy)
{
    auto endBlock = [this] (float progress) { host.setProgress (progress); host.notify(); };
    auto stop = [&] { endBlock (0.0f); return Result::stopped(); };

    for (int64 pos = 0;; pos += blockFrames)
    {
        host.setPosition (pos, length);

        if (host.shouldStop())
            return stop();

        const auto remaining = length - pos;
        const auto frames = (int) jmin (remaining, (int64) blockFrames);
        const auto copied = copy (pos, frames);

        if (copied.kind == BlockEnd::Kind::failed)
        {
            endBlock (0.0f);   // the display must not stay on a file that is gone
            return Result::failed (copied.error);
        }

        // Tested before the stop request: a stop that arrives during the last block finds the work
        // done, and the result is completed.
        if (remaining <= blockFrames || copied.kind == BlockEnd::Kind::sourceEnded)
        {
            endBlock (1.0f);
            return Result::completed();
        }

        endBlock ((float) ((double) pos / (double) length));

        if (host.shouldStop())
            return stop();
    }
}

ZelvoTranscoder::Result ZelvoTranscoder::convertToFile (InputStream& in, const File& target, StreamConversion kind)
{
    // An existing target stays untouched until commit(). On a return before that, the destructor
    // of `file` removes what was written.
    ZelvoTargetFile file (target);
    auto* out = file.open();

    if (out == nullptr)
        return Result::failed (file.getError());

    const auto result = convert (in, *out, kind);

    // A stopped conversion leaves a complete, shorter file: it is kept too.
    if (result.isFailed())
        return result;

    if (! file.commit())
        return Result::failed (file.getError());

    return result;
}

ZelvoTranscoder::Result ZelvoTranscoder::convertStream (InputStream& in, const File& target, StreamConversion kind)
{
    Logger::writeToLog ("convert audio from stream base");
    return convertToFile (in, target, kind);
}
