#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/audio/CheckedInputStream.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/run/ZelvoConversionSettings.h"
#include "engine/run/ZelvoResult.h"
#include "engine/run/ZelvoSideTasks.h"

using namespace juce;

class ZelvoFlacDecoder;

// The kind of conversion asked of convertStream.
enum class StreamConversion
{
    oggToWav = 0,
    flacToWav = 1,
    wavToTarget = 2
};

// Decodes one audio file and encodes it in another format, block by block.
// Lossless sources travel as integers, so WAV <-> FLAC reproduces every sample;
// only a floating-point source or target takes the float path.
class ZelvoTranscoder
{
public:
    // What a conversion needs from whoever runs it.
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual void setPosition (int64 position, int64 length) = 0;
        virtual void setProgress (float progress) = 0;
        virtual void notify() = 0;
        virtual bool shouldStop() = 0;
        // Where a conversion may hand work to the other threads of its run; null
        // where it does all its work itself.
        virtual ZelvoSideTasks* getSideTasks()  { return nullptr; }
    };

    // How a conversion ended.
    using Result = ZelvoResult;

    ZelvoTranscoder (const ZelvoConversionSettings& settings, Host& host);

    // Each converts the whole source unless stopped or failing. The streams stay
    // the caller's.
    Result wav2flac (InputStream& in, OutputStream& out);
    Result wav2ogg (InputStream& in, OutputStream& out);
    Result ogg2wav (InputStream& in, OutputStream& out);
    Result flac2wav (InputStream& in, OutputStream& out);
    // WAV to the encode format of the settings: "flac" or "ogg", nothing else.
    Result wav2any (InputStream& in, OutputStream& out);
    Result convert (InputStream& in, OutputStream& out, StreamConversion kind);

    // Where the source of a conversion can be read again, for its tags.
    struct TagSource
    {
        std::function<std::unique_ptr<InputStream>()> reopen;
        String name;   // for log lines
    };

    // Says why a source that was read through is damaged, or nothing.
    using SourceDamage = std::function<String()>;

    // The output goes through a ZelvoOutputFile, committed when the conversion
    // completed or was stopped (both leave a complete file); on failure an old
    // target stays as it was. With Replace::refused a target that exists at the
    // end, whoever made it, stays and the result is targetExists; a stopped
    // conversion never replaces one. `damage`, when given, is asked before a
    // completed conversion is committed. When the settings keep tags, those of
    // `tags` are put on the output before it replaces anything; a tag that
    // can't be carried is logged and left out, and the result says so
    // (completedTagsLeftOut); it fails the conversion only when writing it
    // changed the output and then failed (the output may be damaged). The
    // folder's sync goes to `folderSyncs` when given (see ZelvoOutputFile::commit).
    Result convertToFile (InputStream& in, const File& target, StreamConversion kind, ZelvoOutputFile::Replace replace,
                          const TagSource& tags = {}, const SourceDamage& damage = {},
                          ZelvoFolderSyncs* folderSyncs = nullptr);
    // convertToFile in two steps, for a caller that puts the file in place later,
    // off the converting thread: prepareFile converts and tags, commit puts the
    // file in place and says how the conversion ended.
    struct Prepared
    {
        Result result;
        std::unique_ptr<ZelvoOutputFile> file;   // only when there is a file to put in place
    };

    Prepared prepareFile (InputStream& in, const File& target, StreamConversion kind, const TagSource& tags = {},
                          const SourceDamage& damage = {});
    static Result commit (Prepared& prepared, ZelvoOutputFile::Replace replace, ZelvoFolderSyncs* folderSyncs = nullptr);

    // The same, for inputs that are not files of their own (entries of archives).
    Result convertStream (InputStream& in, const File& target, StreamConversion kind, ZelvoOutputFile::Replace replace,
                          const TagSource& tags = {}, const SourceDamage& damage = {},
                          ZelvoFolderSyncs* folderSyncs = nullptr);

    // The Vorbis quality index the framework wants for an Ogg quality setting:
    // settings 0, 1 and 2 mean Vorbis quality 0.0, 0.5 and 1.0.
    static int vorbisQualityIndex (int oggQualitySetting) noexcept;

private:
    enum class SourceCheck { shortRead, none };
    enum class Encoding { flac, ogg };

    // How copying one block ended; `error` says why it failed.
    struct BlockEnd
    {
        enum class Kind { copied, sourceEnded, failed, stopped };

        Kind kind = Kind::copied;
        String error;
        int64 length = 0;   // the source's length where it turned out longer than thought
    };

    using CopyBlock = std::function<BlockEnd (int64 position, int frames)>;

    // WAV to FLAC or Ogg Vorbis.
    Result transcode (InputStream& in, OutputStream& out, Encoding target, SourceCheck check, bool log);
    // `channelSources` names the source channel of each target channel; empty
    // when the two orders agree.
    Result runBlocks (AudioFormatReader& reader, AudioFormatWriter& writer, const std::vector<int>& channelSources,
                      const CheckedInputStream& input, SourceCheck check, const bool& writeFailed, bool log);
    // Decodes FLAC into the writer; a length its header understates is decoded to its real end.
    // The audio is checked against the header's MD5 signature before the result is given.
    Result decodeFlac (ZelvoFlacDecoder& decoder, AudioFormatWriter& writer, const bool& writeFailed);
    // Copies the source block by block, telling the host after each; a source
    // that ends early completes the conversion with what it held. A stop says
    // how far it got.
    Result copyBlocks (int64 length, double sampleRate, int blockFrames, const CopyBlock& copy);
    int blockFramesFor (int64 length) const;

    const ZelvoConversionSettings& settings;
    Host& host;

    JUCE_DECLARE_NON_COPYABLE (ZelvoTranscoder)
};
