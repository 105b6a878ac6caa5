#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "engine/ZelvoConversionSettings.h"
#include "engine/ZelvoExtractionFolder.h"
#include "engine/ZelvoJobOutcome.h"
#include "engine/ZelvoOutputArchive.h"
#include "engine/ZelvoStatusText.h"
#include "engine/ZelvoTranscoder.h"
#include "engine/ZelvoUserQuestions.h"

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
    // How one entry ended. `detail` tells why it was not written, or names the
    // target that was kept when the walk was abandoned.
    struct EntryResult
    {
        enum class Kind { handled, notWritten, abandoned };

        Kind kind = Kind::handled;
        String detail;
    };

    EntryResult handleEntry (ZipFile& zip, int index, const File& archive, const ZelvoExtractionFolder& extraction);
    ZelvoResult writeEntry (InputStream& in, ZipFile& zip, int index,
                            const ZelvoExtractionFolder::Placement& placement);
    void addToOutputArchive (const File& archive, const File& output);
    // Returns the archive's final name when it was completed, or none.
    File closeOutputArchive();
    ZelvoJobOutcome finishWalk (const File& archive, const ZelvoExtractionFolder& extraction, int entries,
                                int notWritten, const String& firstFailure);

    Thread& worker;
    const ZelvoConversionSettings& settings;
    ZelvoUserQuestions& questions;
    ZelvoTranscoder& transcoder;
    ZelvoStatusText& status;
    std::unique_ptr<ZelvoOutputArchive> outputArchive;   // only while an archive is walked

    JUCE_DECLARE_NON_COPYABLE (ZelvoArchiveWalk)
};
