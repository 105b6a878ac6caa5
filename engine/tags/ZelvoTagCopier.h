#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

using namespace juce;

class ZelvoOutputFile;

namespace TagLib
{
class IOStream;
}

// Carries the tags of a converted file over to its output: every field (names
// without regard to case, several values of one name, UTF-8) and every picture
// that the target format can hold. Runs on an output that is complete but not
// yet in place. A tag that cannot be read or written is logged, left out and
// named in the result: the audio is never touched beyond the tag areas rewritten.
class ZelvoTagCopier
{
public:
    enum class Format { wav, flac, ogg };

    struct Result
    {
        enum class Outcome
        {
            toCopy,             // read: there are tags for write()
            copied,             // the target now holds the source's tags, but for those in leftOut
            nothingToCopy,      // the source holds no tags: the target is untouched
            sourceUnreadable,   // no tags could be read: the target is untouched
            targetUnwritable,   // the tags could not be written; the target is as it was
            targetDamaged       // writing the tags failed after it changed the target: not to be used
        };

        // A field or picture that was not carried, or all of them, and why.
        struct LeftOut
        {
            enum class Why
            {
                tooLargeForTarget,   // past what the target's format holds: a FLAC block, an ID3 tag, a RIFF file
                noPlaceInTarget,     // a field the target's format has no place for
                pastFileCap,         // past what one file's tags may take in all (Limits::fileTags)
                unreadable,          // the source's reader can't read it
                notWritten           // the write failed and was taken back
            };

            Why why;
            String text;   // for people
        };

        Outcome outcome = Outcome::nothingToCopy;
        int fields = 0;     // values read from the source
        int pictures = 0;   // pictures written
        std::vector<LeftOut> leftOut;

        bool carriedAll() const noexcept  { return leftOut.empty(); }
        bool leftOutAny (LeftOut::Why why) const;
        // The texts of leftOut for people, the first few and how many more.
        String leftOutText() const;
    };

    // What the tags of one file may take. Tags are held in memory from their
    // reading to their writing, so one file's fields and pictures, counted as
    // FLAC blocks hold them, are capped: past it, what comes later is left out.
    // An ID3 tag's size is sync-safe, 28 bits; with the cap that size is never
    // reached, and only a test sets a smaller one.
    struct Limits
    {
        size_t fileTags = 64 << 20;
        size_t id3Tag = 0x0fffffff;
    };

    // `encoderName` goes into ENCODER of FLAC and Ogg targets, as the Ogg
    // writer puts it there; the source's own ENCODER is never copied.
    explicit ZelvoTagCopier (const String& encoderName);
    ZelvoTagCopier (const String& encoderName, Limits limits);
    ~ZelvoTagCopier();

    // Reads a source's tags from its start, before or after its conversion;
    // `sourceName` only labels log lines. A FLAC source's pictures, and those
    // of plain frames in a WAV source's ID3 chunk, are not read into memory:
    // the source stays open until the next read, and write() copies their bytes
    // from it (a FLAC target's are loaded first).
    Result read (std::unique_ptr<InputStream> source, Format sourceFormat, const String& sourceName);

    // A stream to write a FLAC target through that keeps room ahead of its
    // audio for what read() found, so that write() tags it in place, its audio
    // unmoved. Null when there is nothing to write. `flacOutput` stays the
    // caller's and must outlive the stream.
    std::unique_ptr<OutputStream> keepFlacRoom (OutputStream& flacOutput);

    // Puts what read() found on a complete target that is not yet in place,
    // judged by what its writes did: a failure that wrote nothing leaves the
    // target usable (targetUnwritable), one after any byte does not (targetDamaged).
    // A FLAC target is read back, its metadata strictly, before it counts as
    // tagged. What the target's format can't hold is left out and named.
    Result write (ZelvoOutputFile& target, Format targetFormat);

private:
    struct Tags;

    // Reads into memory the pictures that still lie in the source.
    void loadPictures();
    // Leaves out what a FLAC target can't hold, once.
    void fitFlac();
    int64 flacRoomNeeded() const;

    const String encoderName;
    const Limits limits;
    String sourceName;
    Result readResult;
    std::unique_ptr<TagLib::IOStream> sourceStream;   // the last source read
    std::unique_ptr<Tags> tags;   // while read() found something to copy
    bool fittedFlac = false;

    JUCE_DECLARE_NON_COPYABLE (ZelvoTagCopier)
};
