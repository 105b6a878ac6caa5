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
#include "engine/archive/ZelvoZipDirectory.h"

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
        enum class Kind { handled, notWritten, abandoned };

        Kind kind = Kind::handled;
        String reason;
        File keptTarget;
    };

    // `name` is the entry's name as text (ZelvoExtractionFolder::readableName).
    EntryResult handleEntry (ZipFile& zip, const ZelvoZipDirectory& directory, int index, const String& name,
                             const File& archive, const ZelvoExtractionFolder& extraction);
    ZelvoResult writeEntry (InputStream& in, ZipFile& zip, int index, const String& name,
                            const ZelvoZipDirectory::Entry& stored, const ZelvoExtractionFolder::Placement& placement,
                            ZelvoOutputFile::Replace replace);
    void addToOutputArchive (const File& archive, const File& output);
    // Returns the archive's final name when it was completed, or none. An
    // archive that misses an entry is abandoned and an older one stays.
    File closeOutputArchive();
    ZelvoJobOutcome finishWalk (const File& archive, const ZelvoExtractionFolder& extraction, int entries,
                                const std::vector<ZelvoJobOutcome::EntryFailure>& failures);
    // A folder this walk created that holds no file once it ends goes again.
    static void removeIfNothingWritten (const File& folder);
    static ZelvoJobOutcome withEntries (ZelvoJobOutcome outcome, const std::vector<ZelvoJobOutcome::EntryFailure>& failures);

    Thread& worker;
    const ZelvoConversionSettings& settings;
    ZelvoUserQuestions& questions;
    ZelvoTranscoder& transcoder;
    ZelvoStatusText& status;
    std::unique_ptr<ZelvoOutputArchive> outputArchive;   // only while an archive is walked
    String packingFailure;   // the first, for the archive being walked; none packs after it

    JUCE_DECLARE_NON_COPYABLE (ZelvoArchiveWalk)
};
