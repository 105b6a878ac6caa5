#pragma once

#include <juce_core/juce_core.h>

#include <memory>

using namespace juce;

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
            targetUnwritable    // the tags could not be written to the target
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

    // The room for FLAC metadata that write() needs, in bytes: a FLAC target
    // with this much padding ahead of its audio is tagged in place, its audio
    // unmoved. 0 when there is nothing to write.
    int64 flacRoomNeeded() const;

    // Puts what read() found on a complete target that is not yet in place.
    Result write (const File& target, Format targetFormat);

    // read(), then write().
    Result copy (std::unique_ptr<InputStream> source, Format sourceFormat, const String& sourceName,
                 const File& target, Format targetFormat);

    // The largest picture written: what one FLAC metadata block holds.
    static constexpr size_t maxPictureBytes = 0xffffff;

private:
    struct Tags;

    const String encoderName;
    String sourceName;
    Result readResult;
    std::unique_ptr<Tags> tags;   // while read() found something to copy

    JUCE_DECLARE_NON_COPYABLE (ZelvoTagCopier)
};
