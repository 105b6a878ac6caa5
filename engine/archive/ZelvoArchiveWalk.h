#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "engine/run/ZelvoConversionSettings.h"
#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/run/ZelvoJobOutcome.h"
#include "engine/archive/ZelvoOutputArchive.h"
#include "engine/run/ZelvoStatusText.h"
#include "engine/audio/ZelvoTranscoder.h"
#include "engine/run/ZelvoUserQuestions.h"
#include "engine/archive/ZelvoZipArchive.h"

using namespace juce;

// Unpacks one dropped archive into the folder beside it, entry by entry in the
// archive's order: audio entries are converted, all others copied, and each
// result is packed into the output archive when the output action asks for it.
// Runs on the worker thread, with the worker's transcoder, questions and status.
class ZelvoArchiveWalk
{
public:
    ZelvoArchiveWalk (Thread& worker, const ZelvoConversionSettings& settings, ZelvoUserQuestions& questions,
                      ZelvoTranscoder& transcoder, ZelvoStatusText& status);
    ~ZelvoArchiveWalk();

    // How the archive as a whole ended: converted when every entry was written.
    ZelvoJobOutcome walk (const File& archive);

private:
    // How one entry ended: why it was not written, or the existing target that was
    // kept when the walk was abandoned.
    struct EntryResult
    {
        enum class Kind { handled, tagsLeftOut, notWritten, abandoned };

        Kind kind = Kind::handled;
        String reason;
        File keptTarget;
    };

    EntryResult handleEntry (ZelvoZipArchive& zip, const ZelvoZipEntry& entry, const File& archive,
                             const ZelvoExtractionFolder& extraction);
    // Why the entry can't be unpacked as it stands, or empty when it can.
    static String entryRefusal (ZelvoZipArchive& zip, const ZelvoZipEntry& entry, const ZelvoExtractionFolder& extraction);
    ZelvoResult writeEntry (InputStream& in, const ZelvoZipArchive& zip, const ZelvoZipEntry& entry,
                            const ZelvoExtractionFolder::Placement& placement, ZelvoOutputFile::Replace replace);
    void addToOutputArchive (const File& archive, const File& output, const ZelvoExtractionFolder& extraction);
    bool packs() const;
    // Returns the archive's final name when it was put in place, or none. One
    // that lacks an entry never replaces an older one; without an older one it
    // is put in place, and packingNote says that it is partial.
    File closeOutputArchive (const File& archive);
    ZelvoJobOutcome finishWalk (const File& archive, const ZelvoExtractionFolder& extraction, int64 entries,
                                const std::vector<ZelvoJobOutcome::EntryFailure>& failures, int64 notWritten);
    // A folder this walk created that holds no file once it ends goes again.
    static void removeIfNothingWritten (const File& folder);
    ZelvoJobOutcome withEntries (ZelvoJobOutcome outcome, const std::vector<ZelvoJobOutcome::EntryFailure>& failures) const;

    Thread& worker;
    const ZelvoConversionSettings& settings;
    ZelvoUserQuestions& questions;
    ZelvoTranscoder& transcoder;
    ZelvoStatusText& status;
    std::unique_ptr<ZelvoOutputArchive> outputArchive;   // only while an archive is walked
    String packingFailure;   // the first, for the archive being walked; none packs after it
    int filesToPack = 0;     // the archive's entries that are not folders
    String packingNote;      // for people: the output archive lacks entries

    JUCE_DECLARE_NON_COPYABLE (ZelvoArchiveWalk)
};
