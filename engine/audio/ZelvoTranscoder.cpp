#include "engine/audio/ZelvoTranscoder.h"

#include <juce_events/juce_events.h>

#include "engine/files/CheckedOutputStream.h"
#include "engine/audio/WavFormat.h"

#include "engine/audio/ZelvoFlacDecoder.h"
#include "engine/audio/ZelvoFlacWriter.h"
#include "engine/tags/ZelvoTagCopier.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/audio/ZelvoInterleavedWavWriter.h"
#include "engine/audio/ZelvoSignatureCheck.h"
#include "engine/audio/ZelvoVorbisDecoder.h"
#include "engine/audio/ZelvoWavReader.h"
#include "engine/audio/ZelvoWavWriter.h"
#include "engine/run/ZelvoLog.h"

namespace
{
// For each channel of a target, the source channel it is taken from; empty when they agree.
using ChannelSources = std::vector<int>;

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
        dest[i] = x <= -1.0f ? std::numeric_limits<int>::min()
                : x >= 1.0f  ? std::numeric_limits<int>::max()
                             : roundToInt ((double) std::numeric_limits<int>::max() * (double) x);
    }
}

// One block of frames for every channel, allocated once per conversion. Integer
// sources and targets are copied as integers (exact); a float source or target
// goes through floats, as only that path reads and writes them correctly. A
// target that orders its channels differently gets the same blocks in its order.
class BlockCopier
{
public:
    BlockCopier (AudioFormatReader& r, AudioFormatWriter& w, int frames, const ChannelSources& sources)
        : reader (r), writer (w), numChannels ((int) r.numChannels), blockFrames (frames),
          floatPath (r.usesFloatingPointData || w.isFloatingPoint()),
          convertToInts (floatPath && ! w.isFloatingPoint())
    {
        const auto size = (size_t) numChannels * (size_t) blockFrames;
        samples.malloc (size);
        channels.calloc ((size_t) numChannels + 1);
        targetChannels.calloc ((size_t) numChannels + 1);
        piece.calloc ((size_t) numChannels + 1);

        if (convertToInts)
        {
            floats.malloc (size);
            floatChannels.calloc ((size_t) numChannels + 1);
        }

        if (! isValid())
            return;

        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            channels[c] = samples + c * (size_t) blockFrames;

            if (convertToInts)
                floatChannels[c] = floats + c * (size_t) blockFrames;
        }

        for (size_t c = 0; c < (size_t) numChannels; ++c)
            targetChannels[c] = channels[sources.empty() ? c : (size_t) sources[c]];
    }

    bool isValid() const noexcept
    {
        return samples != nullptr && channels != nullptr && targetChannels != nullptr && piece != nullptr
            && (! convertToInts || (floats != nullptr && floatChannels != nullptr));
    }

    bool read (int64 start, int frames)
    {
        if (! floatPath)
            return reader.read (channels.get(), numChannels, start, frames, false);

        if (! convertToInts)
            return reader.read (reinterpret_cast<float* const*> (channels.get()), numChannels, start, frames);

        if (! reader.read (floatChannels.get(), numChannels, start, frames))
            return false;

        for (int c = 0; c < numChannels; ++c)
            floatsToInts (channels[c], floatChannels[c], frames);

        return true;
    }

    // In pieces: the Vorbis encoder takes room on the stack for every frame handed
    // to it at once, and a large block size overran a thread's stack.
    bool write (int frames)
    {
        constexpr int maxFramesPerWrite = 65536;

        for (int done = 0; done < frames; done += maxFramesPerWrite)
        {
            for (size_t c = 0; c < (size_t) numChannels; ++c)
                piece[c] = targetChannels[c] + done;

            if (! writer.write (piece.get(), jmin (maxFramesPerWrite, frames - done)))
                return false;
        }

        return true;
    }

private:
    AudioFormatReader& reader;
    AudioFormatWriter& writer;
    const int numChannels, blockFrames;
    const bool floatPath, convertToInts;
    HeapBlock<int> samples;
    HeapBlock<int*> channels;
    HeapBlock<int*> targetChannels;   // the same blocks in the target's order
    HeapBlock<const int*> piece;      // where each channel's next piece starts, for write
    HeapBlock<float> floats;          // only for a float source and an integer target
    HeapBlock<float*> floatChannels;
};
} // namespace

namespace
{
// Only the encoders log their failures, in the log's own words; the result
// says it as a person would.
ZelvoTranscoder::Result failure (const String& logLine, const String& why, bool log)
{
    if (log)
        ZelvoLog::write (logLine);

    return ZelvoTranscoder::Result::failed (why);
}

// A WAV's channels by its speaker mask (only WAVE_FORMAT_EXTENSIBLE has one; the
// framework keeps it as a signed number), put in Vorbis' order. Speakers that
// order has no place for keep the file's order: a guess would be no better.
ChannelSources vorbisChannelSources (const AudioFormatReader& wav, bool log)
{
    const auto channels = (int) wav.numChannels;
    const auto mask = (uint32) wav.metadataValues.getValue ("ChannelMask", "0").getLargeIntValue();
    const auto order = WavFormat::vorbisOrder (channels, mask);

    if (order.kind == WavFormat::VorbisOrder::Kind::unknown && log)
        ZelvoLog::write ("wav2ogg() channel mask 0x" + String::toHexString ((int) mask) + " of " + String (channels)
                            + " channels has no Vorbis order: the channels keep the file's order");

    if (order.kind != WavFormat::VorbisOrder::Kind::remapped)
        return {};

    return { order.wavChannel.begin(), order.wavChannel.begin() + channels };
}

// Integer PCM WAV: the framework's writer where it writes the depth exactly,
// ours at the depths it refuses or writes as floats.
std::unique_ptr<AudioFormatWriter> wavWriterFor (OutputStream* out, int sampleRate, int numChannels, unsigned int bits)
{
    if (ZelvoWavWriter::isNeededFor (bits))
        return std::make_unique<ZelvoWavWriter> (out, (double) sampleRate, (unsigned int) numChannels, bits);

    return std::unique_ptr<AudioFormatWriter> (WavAudioFormat().createWriterFor (out, (double) sampleRate,
                                                                                 (unsigned int) numChannels, (int) bits,
                                                                                 {}, 0));
}

// The writer of a WAV source's target; for FLAC also as our own writer, whose finish can fail.
struct Target
{
    std::unique_ptr<AudioFormatWriter> writer;
    ZelvoFlacWriter* flac = nullptr;
    String refusal;   // why there is no writer
};

Target flacTarget (OutputStream* out, const AudioFormatReader& wav)
{
    Target target;

    if (wav.usesFloatingPointData)
    {
        target.refusal = "FLAC holds integer samples; this WAV holds floating-point samples";
        return target;
    }

    auto writer = ZelvoFlacWriter::create (out, wav.sampleRate, wav.numChannels, ZelvoWavReader::validBits (wav),
                                           target.refusal);
    target.flac = writer.get();
    target.writer = std::move (writer);
    return target;
}

Target oggTarget (OutputStream* out, const AudioFormatReader& wav, int qualityIndex)
{
    StringPairArray metadata;
    metadata.set (OggVorbisAudioFormat::encoderName, applicationName());
    // The Vorbis encoder takes any depth: only its rate and channels can fail.
    Target target { std::unique_ptr<AudioFormatWriter> (OggVorbisAudioFormat().createWriterFor (
                        out, wav.sampleRate, wav.numChannels, (int) wav.bitsPerSample, metadata, qualityIndex)) };

    if (target.writer == nullptr)
        target.refusal = "Ogg Vorbis can't be written for " + String (wav.numChannels) + " channels at "
                       + String (wav.sampleRate, 0) + " Hz";

    return target;
}
} // namespace

ZelvoTranscoder::ZelvoTranscoder (const ZelvoConversionSettings& s, Host& h) : settings (s), host (h) {}

int ZelvoTranscoder::vorbisQualityIndex (int oggQualitySetting) noexcept
{
    // The framework's Vorbis writer takes tenths of quality.
    return jlimit (0, 2, oggQualitySetting) * 5;
}

ZelvoTranscoder::Result ZelvoTranscoder::wav2flac (InputStream& in, OutputStream& out)
{
    ZelvoLog::write ("wav2flac() in size: " + String (in.getTotalLength()));
    return transcode (in, out, Encoding::flac, SourceCheck::shortRead, true);
}

ZelvoTranscoder::Result ZelvoTranscoder::wav2ogg (InputStream& in, OutputStream& out)
{
    ZelvoLog::write ("wav2ogg() in size: " + String (in.getTotalLength()));
    return transcode (in, out, Encoding::ogg, SourceCheck::shortRead, true);
}

ZelvoTranscoder::Result ZelvoTranscoder::ogg2wav (InputStream& in, OutputStream& out)
{
    // Not the framework's reader: its floats come back truncated, one step off
    // the library's own rounding, and it pads a lying length with silence. The
    // library's samples are already WAV's, so they go out as they come.
    ZelvoVorbisDecoder decoder (in);

    if (! decoder.isOpen())
        return Result::failed (decoder.getRefusal());

    const auto length = decoder.getLength();

    if (length <= 0)
        return Result::failed ("the file holds no audio");

    bool writeFailed = false;
    CheckedOutputStream output (out, writeFailed);
    ZelvoInterleavedWavWriter writer (output, decoder.getNumChannels(), (int) decoder.getSampleRate(),
                                      decoder.getWavChannelMask());
    const auto blockFrames = blockFramesFor (length);
    HeapBlock<int16> block ((size_t) decoder.getNumChannels() * (size_t) blockFrames);

    if (! writer.writeHeader())
        return Result::failed ("can't write the output");

    auto result = copyBlocks (length, decoder.getSampleRate(), blockFrames, [&] (int64, int frames)
    {
        int decoded = 0;
        const auto end = decoder.read (block, frames, decoded);

        if (end == ZelvoVorbisDecoder::ReadEnd::failed)
            return BlockEnd { BlockEnd::Kind::failed, decoder.isOpen() ? String ("the file can't be read")
                                                                       : decoder.getRefusal() };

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
    // Not the framework's reader: it passes over every damage the library
    // reports, and stops where a header that understates the length says.
    ZelvoFlacDecoder decoder (in);

    if (! decoder.isOpen())
        return Result::failed (decoder.getError());

    bool writeFailed = false;
    auto output = std::make_unique<CheckedOutputStream> (out, writeFailed);
    auto writer = wavWriterFor (output.get(), decoder.getSampleRate(), decoder.getNumChannels(),
                                decoder.getBitsPerSample());

    if (writer == nullptr)
        return Result::failed ("WAV can't be written for " + String (decoder.getNumChannels()) + " channels at "
                               + String (decoder.getSampleRate()) + " Hz");

    output.release();   // the writer owns it now

    auto result = decodeFlac (decoder, *writer, writeFailed);
    writer.reset();     // finishes the file: the header gets its sizes here

    if (writeFailed && ! result.isFailed())
        return Result::failed ("can't write the output");

    return result;
}

ZelvoTranscoder::Result ZelvoTranscoder::decodeFlac (ZelvoFlacDecoder& decoder, AudioFormatWriter& writer,
                                                     const bool& writeFailed)
{
    // A header may give no length: the first frame tells whether there is any audio.
    if (decoder.getHeaderLength() == 0 && decoder.checkForMore() != ZelvoFlacDecoder::ReadEnd::filled)
        return Result::failed (decoder.getError().isNotEmpty() ? decoder.getError() : "the file holds no audio");

    const auto length = decoder.estimateLength();
    // Not limited by the length: the header may understate it.
    const auto blockFrames = settings.getBufferSize();
    ZelvoSignatureCheck signature (decoder.getSignature(), decoder.getNumChannels(), decoder.getBitsPerSample(),
                                   blockFrames, host.getSideTasks(), [this] { return host.shouldStop(); });

    if (! signature.isValid())
        return Result::failed ("not enough memory for a block of audio");

    auto endOfStream = [&] (int64 decoded)
    {
        if (decoded < decoder.getHeaderLength())
            return BlockEnd { BlockEnd::Kind::failed, "the file ends before its header says" };

        return BlockEnd { BlockEnd::Kind::sourceEnded, {} };
    };

    int64 written = 0;

    auto result = copyBlocks (length, decoder.getSampleRate(), blockFrames, [&] (int64 pos, int frames)
    {
        auto* const channels = signature.nextBlock();

        if (channels == nullptr)
            return BlockEnd { BlockEnd::Kind::stopped, {} };

        int decoded = 0;
        auto end = decoder.read (channels, frames, decoded);

        if (end == ZelvoFlacDecoder::ReadEnd::failed)
            return BlockEnd { BlockEnd::Kind::failed, decoder.getError() };

        if (decoded > 0 && (! writer.write (const_cast<const int**> (channels), decoded) || writeFailed))
            return BlockEnd { BlockEnd::Kind::failed, "can't write the output" };

        signature.add (decoded);
        written += decoded;
        const auto done = pos + decoded;

        if (end == ZelvoFlacDecoder::ReadEnd::filled && done >= length)
            end = decoder.checkForMore();   // a header that understates the length

        if (end == ZelvoFlacDecoder::ReadEnd::failed)
            return BlockEnd { BlockEnd::Kind::failed, decoder.getError() };

        if (end == ZelvoFlacDecoder::ReadEnd::streamEnded)
            return endOfStream (done);

        BlockEnd copied;

        // More than the header said: the length becomes a guess that stays ahead of the position.
        if (done >= length)
            copied.length = jmax (decoder.estimateLength(), done + blockFrames);

        return copied;
    });

    if (! result.isCompleted())
        return result;

    switch (signature.finish())
    {
        case ZelvoSignatureCheck::Outcome::matches:
            return result;
        case ZelvoSignatureCheck::Outcome::differs:
            return Result::failed ("the decoded audio does not match the FLAC file's MD5 signature");
        case ZelvoSignatureCheck::Outcome::stopped:
            break;
    }

    // All the audio is written, but not known to be the file's: none of it may stand.
    auto stopped = Result::stopped();
    stopped.part = { written, written, (double) decoder.getSampleRate(), true };
    return stopped;
}

ZelvoTranscoder::Result ZelvoTranscoder::wav2any (InputStream& in, OutputStream& out)
{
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

ZelvoTranscoder::Result ZelvoTranscoder::transcode (InputStream& in, OutputStream& out, Encoding encoding,
                                                    SourceCheck check, bool log)
{
    auto input = std::make_unique<CheckedInputStream> (in);
    std::unique_ptr<AudioFormatReader> reader (ZelvoWavReader::create (input.get()));

    if (reader == nullptr)
        return failure ("can't create audioFormatReader", "not a readable WAV file", log);

    auto& checkedInput = *input.release();   // the reader owns it now
    checkedInput.resetNotes();

    // The framework reads such a file with the wrong frame size: noise of the wrong length.
    if (reader->bitsPerSample % 8 != 0)
        return failure ("can't create audioFormatReader",
                        "a WAV of " + String (reader->bitsPerSample) + " bits per sample, not a whole number of bytes, "
                        "can't be read", log);

    bool writeFailed = false;
    auto output = std::make_unique<CheckedOutputStream> (out, writeFailed);
    auto target = encoding == Encoding::flac
                    ? flacTarget (output.get(), *reader)
                    : oggTarget (output.get(), *reader, vorbisQualityIndex (settings.getOggQuality()));

    if (target.writer == nullptr)
        return failure ("can't create audioFormatWriter", target.refusal, log);

    output.release();   // the writer owns it now

    const auto channelSources = encoding == Encoding::ogg ? vorbisChannelSources (*reader, log) : ChannelSources {};
    auto result = runBlocks (*reader, *target.writer, channelSources, checkedInput, check, writeFailed, log);

    // The encoder's last frames, and its check of them, come with its finish.
    if (target.flac != nullptr && ! target.flac->finish() && ! writeFailed)
        result = failure ("FLAC encoder: " + target.flac->getError(), target.flac->getError(), log);

    target.writer.reset();   // finishes the file: headers and final frames are written here

    if (writeFailed && ! result.isFailed())
        return Result::failed ("can't write the output");

    return result;
}

int ZelvoTranscoder::blockFramesFor (int64 length) const
{
    return (int) jmin ((int64) settings.getBufferSize(), length);
}

ZelvoTranscoder::Result ZelvoTranscoder::runBlocks (AudioFormatReader& reader, AudioFormatWriter& writer,
                                                    const ChannelSources& channelSources,
                                                    const CheckedInputStream& input, SourceCheck check,
                                                    const bool& writeFailed, bool log)
{
    const auto length = reader.lengthInSamples;

    if (length <= 0)
        return Result::failed ("the file holds no audio");

    const auto blockFrames = blockFramesFor (length);
    BlockCopier copier (reader, writer, blockFrames, channelSources);

    if (! copier.isValid())
        return failure ("can't create AudioSampleBuffer", "not enough memory for a block of audio", log);

    auto sourceCut = [&] { return check == SourceCheck::shortRead && input.endedShort(); };

    return copyBlocks (length, reader.sampleRate, blockFrames, [&] (int64 pos, int frames)
    {
        if (! copier.read (pos, frames))
            return BlockEnd { BlockEnd::Kind::failed, "the file can't be read" };

        if (sourceCut())
            return BlockEnd { BlockEnd::Kind::failed, "the file ends before its header says" };

        if (! copier.write (frames) || writeFailed)
            return BlockEnd { BlockEnd::Kind::failed, "can't write the output" };

        return BlockEnd {};
    });
}

ZelvoTranscoder::Result ZelvoTranscoder::copyBlocks (int64 length, double sampleRate, int blockFrames,
                                                     const CopyBlock& copy)
{
    auto endBlock = [this] (float progress) { host.setProgress (progress); host.notify(); };
    int64 done = 0;

    auto stop = [&]
    {
        endBlock (0.0f);
        auto stopped = Result::stopped();
        stopped.part = { done, length, sampleRate };
        return stopped;
    };

    for (int64 pos = 0;; pos += blockFrames)
    {
        host.setPosition (pos, length);

        if (host.shouldStop())
            return stop();

        const auto remaining = length - pos;
        const auto frames = (int) jmin (remaining, (int64) blockFrames);
        const auto copied = copy (pos, frames);

        if (copied.kind == BlockEnd::Kind::stopped)
            return stop();

        if (copied.kind == BlockEnd::Kind::failed)
        {
            endBlock (0.0f);   // the display must not stay on a file that is gone
            return Result::failed (copied.error);
        }

        done = pos + frames;

        if (copied.length > 0)
            length = copied.length;

        if (done >= length || copied.kind == BlockEnd::Kind::sourceEnded)
        {
            endBlock (1.0f);
            return Result::completed();
        }

        endBlock ((float) ((double) pos / (double) length));

        if (host.shouldStop())
            return stop();
    }
}

namespace
{
ZelvoTagCopier::Format sourceFormatOf (StreamConversion kind)
{
    return kind == StreamConversion::oggToWav  ? ZelvoTagCopier::Format::ogg
         : kind == StreamConversion::flacToWav ? ZelvoTagCopier::Format::flac
                                               : ZelvoTagCopier::Format::wav;
}

ZelvoTagCopier::Format targetFormatOf (StreamConversion kind, const String& encodeFormat)
{
    if (kind != StreamConversion::wavToTarget)
        return ZelvoTagCopier::Format::wav;

    return encodeFormat == "ogg" ? ZelvoTagCopier::Format::ogg : ZelvoTagCopier::Format::flac;
}

ZelvoResult withPart (ZelvoResult stopped, const ZelvoResult::Part& part)
{
    stopped.part = part;
    return stopped;
}

// A write that failed says why in the output file's words, which name the
// target and the system's reason.
ZelvoTranscoder::Result withFileError (const ZelvoTranscoder::Result& result, const ZelvoOutputFile& file)
{
    return result.isFailed() && file.hasFailed() ? ZelvoTranscoder::Result::failed (file.getError()) : result;
}
} // namespace

ZelvoTranscoder::Prepared ZelvoTranscoder::prepareFile (InputStream& in, const File& target, StreamConversion kind,
                                                        const TagSource& tags, const SourceDamage& damage)
{
    auto file = std::make_unique<ZelvoOutputFile> (target);

    if (! file->isOpen())
        return { Result::failed (file->getError()) };

    ZelvoTagCopier copier (applicationName());
    const auto targetFormat = targetFormatOf (kind, settings.getEncodeFormat());
    auto tagged = settings.getKeepTags() && tags.reopen != nullptr
                    ? copier.read (tags.reopen(), sourceFormatOf (kind), tags.name)
                    : ZelvoTagCopier::Result {};
    const bool keepTags = tagged.outcome == ZelvoTagCopier::Result::Outcome::toCopy;
    auto room = keepTags && targetFormat == ZelvoTagCopier::Format::flac ? copier.keepFlacRoom (*file) : nullptr;
    auto converted = convert (in, room != nullptr ? *room : *file, kind);
    room.reset();   // what it still held goes to the file before the file is judged
    const auto result = withFileError (converted, *file);

    if (result.isFailed())
        return { result };

    if (result.isCompleted() && damage)
        if (const auto why = damage(); why.isNotEmpty())
            return { Result::failed (why) };

    // A stopped conversion leaves a complete, shorter file: it is kept where it
    // replaces nothing and the front end keeps parts, never in place of an older,
    // whole target.
    if (result.isStopped() && (ZelvoPaths::exists (target) || ! settings.getKeepStoppedPart() || result.part.unchecked))
        return { withPart (ZelvoPaths::exists (target) ? Result::stoppedKeptOlder() : Result::stopped(), result.part) };

    if (keepTags)
        tagged = copier.write (*file, targetFormat);

    // A tag write that changed nothing leaves the conversion standing, without
    // those tags; one that wrote any byte before it failed may have damaged the audio.
    if (tagged.outcome == ZelvoTagCopier::Result::Outcome::targetDamaged)
        return { Result::failed (file->hasFailed() ? file->getError() : String ("can't write the tags to the output")) };

    if (result.isCompleted() && ! tagged.carriedAll())
        return { Result::completedTagsLeftOut (tagged.leftOutText()), std::move (file) };

    return { result, std::move (file) };
}

ZelvoTranscoder::Result ZelvoTranscoder::commit (Prepared& prepared, ZelvoOutputFile::Replace replace,
                                                 ZelvoFolderSyncs* folderSyncs)
{
    const auto& result = prepared.result;

    if (prepared.file == nullptr)
        return result;

    switch (prepared.file->commit (result.isStopped() ? ZelvoOutputFile::Replace::refused : replace, folderSyncs))
    {
        case ZelvoOutputFile::Commit::placed:       break;
        case ZelvoOutputFile::Commit::targetExists: return result.isStopped() ? Result::stoppedKeptOlder() : Result::targetExists();
        case ZelvoOutputFile::Commit::failed:       return Result::failed (prepared.file->getError());
    }

    return result.isStopped() ? withPart (Result::stoppedKeptPart(), result.part) : result;
}

ZelvoTranscoder::Result ZelvoTranscoder::convertToFile (InputStream& in, const File& target, StreamConversion kind,
                                                        ZelvoOutputFile::Replace replace, const TagSource& tags,
                                                        const SourceDamage& damage, ZelvoFolderSyncs* folderSyncs)
{
    auto prepared = prepareFile (in, target, kind, tags, damage);
    return commit (prepared, replace, folderSyncs);
}

ZelvoTranscoder::Result ZelvoTranscoder::convertStream (InputStream& in, const File& target, StreamConversion kind,
                                                        ZelvoOutputFile::Replace replace, const TagSource& tags,
                                                        const SourceDamage& damage, ZelvoFolderSyncs* folderSyncs)
{
    ZelvoLog::write ("convert audio from stream base");
    return convertToFile (in, target, kind, replace, tags, damage, folderSyncs);
}
