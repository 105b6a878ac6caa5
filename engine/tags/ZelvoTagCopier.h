#pragma once

#include <juce_core/juce_core.h>

#include <memory>

using namespace juce;

class ZelvoOutputFile;

// Carries the tags of a converted file over to its output: every field (names
// without regard to case, several values of one name, UTF-8) and every picture
// that the target format can hold. Runs on an output that is complete but not
// yet in place. A tag that cannot be read or written is logged and left out:
// the audio is never touched beyond the tag areas TagLib rewrites.
class ZelvoTagCopier
{
public:
    enum class Format { wav, flac, ogg };

    struct Result
    {
        enum class Outcome
        {
            toCopy,             // read: there are tags for write()
            copied,             // the target now holds the source's tags
            nothingToCopy,      // the source holds no tags: the target is untouched
            sourceUnreadable,   // no tags could be read: the target is untouched
            targetUnwritable,   // the tags could not be written; the target is as it was
            targetDamaged       // writing the tags failed after it changed the target: not to be used
        };

        Outcome outcome = Outcome::nothingToCopy;
        int fields = 0;            // values read from the source
        int pictures = 0;          // pictures written
        int picturesDropped = 0;   // pictures too large to write
    };

    // `encoderName` goes into ENCODER of FLAC and Ogg targets, as the Ogg
    // writer puts it there; the source's own ENCODER is never copied.
    explicit ZelvoTagCopier (const String& encoderName);
    ~ZelvoTagCopier();

    // Reads a source's tags from its start, before or after its conversion;
    // `sourceName` only labels log lines.
    Result read (std::unique_ptr<InputStream> source, Format sourceFormat, const String& sourceName);

    // A stream to write a FLAC target through that keeps room ahead of its
    // audio for what read() found, so that write() tags it in place, its audio
    // unmoved. Null when there is nothing to write. `flacOutput` stays the
    // caller's and must outlive the stream.
    std::unique_ptr<OutputStream> keepFlacRoom (OutputStream& flacOutput) const;

    // Puts what read() found on a complete target that is not yet in place,
    // judged by what its writes did: a failure that wrote nothing leaves the
    // target usable (targetUnwritable), one after any byte does not (targetDamaged).
    Result write (ZelvoOutputFile& target, Format targetFormat);

    // The largest picture written: what one FLAC metadata block holds.
    static constexpr size_t maxPictureBytes = 0xffffff;

private:
    struct Tags;

    int64 flacRoomNeeded() const;

    const String encoderName;
    String sourceName;
    Result readResult;
    std::unique_ptr<Tags> tags;   // while read() found something to copy

    JUCE_DECLARE_NON_COPYABLE (ZelvoTagCopier)
};
