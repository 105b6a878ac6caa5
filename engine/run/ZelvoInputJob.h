#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "engine/audio/ZelvoTranscoder.h"
#include "engine/run/ZelvoConversionSettings.h"
#include "engine/run/ZelvoJobOutcome.h"
#include "engine/run/ZelvoSideTasks.h"
#include "engine/run/ZelvoStatusText.h"
#include "engine/run/ZelvoUserQuestions.h"

using namespace juce;

// Converts one input of a run, a file or an archive, beside its source, on the
// runner thread that took it, and says how it ended.
class ZelvoInputJob
{
public:
    // What the job works with; all of it belongs to the runner thread for the job's time.
    struct Context
    {
        Thread& thread;   // asked whether to stop, and the asker of the questions
        const ZelvoConversionSettings& settings;
        ZelvoUserQuestions& questions;
        ZelvoTranscoder& transcoder;
        ZelvoStatusText& status;
        // Called once the job will ask nothing more, so that later inputs may ask theirs
        // before it ends.
        std::function<void()> questionsDone;
        // When given, a converted file is put in place by whoever this hands the last
        // step to, off this thread, and the step's answer is the input's outcome;
        // convert() then answers a placeholder.
        std::function<void (std::function<ZelvoJobOutcome()> lastStep)> finishLater = {};
        // Where an archive's entries are written, on the run's other threads too; none:
        // on this one.
        ZelvoSideTasks* sideTasks = nullptr;
    };

    explicit ZelvoInputJob (Context context);

    // The input must exist: a vanished input is the runner's to report, as it ends the run.
    ZelvoJobOutcome convert (const File& input);

    // What a run takes: WAV, FLAC, Ogg and ZIP files, and folders, whose files of those
    // kinds it takes (see ZelvoFolderWalk).
    static bool acceptsInput (const File& file);
    // Whether the name is that of a WAV, FLAC, Ogg or ZIP file, case ignored.
    static bool hasInputExtension (const File& file);

    // Whether the path (or what its links lead to) is a regular file. Asked of the
    // file system without opening it: opening a FIFO waits for a writer, forever,
    // and a device may do anything.
    static bool isRegularFile (const File& file);

    // The file a source converts to beside it, and how; false for files of other types.
    static bool targetFor (const File& source, const String& encodeFormat, File& target, StreamConversion& kind);

private:
    ZelvoJobOutcome convertFile (const File& source);
    ZelvoJobOutcome walkArchive (const File& archive);
    static ZelvoJobOutcome outcomeOf (const ZelvoResult& result, const File& source, const File& target);

    Context context;
};
