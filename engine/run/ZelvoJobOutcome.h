#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "engine/run/ZelvoResult.h"

using namespace juce;

// How one input of a run ended. What happened is `kind`; `reason` is its text for
// people, and no code reads it to learn what happened.
struct ZelvoJobOutcome
{
    enum Kind
    {
        converted,
        convertedTagsLeftOut,   // converted, but not all of its tags were carried: `reason` says which
        targetExists,       // skipped: the target exists and was kept (the user's No or Cancel)
        skipped,            // skipped: not something to convert
        notReached,         // skipped: an input before it vanished, which ends the run
        nothingToConvert,   // skipped: a given folder held nothing to convert
        failed,
        stopped             // the run was stopped while this input was under way
    };

    Kind kind = failed;
    File input, target;   // for an archive, the target is its extraction folder
    String reason;
    File outputArchive;   // the archive its outputs were packed into, if one was written
    String packingNote;   // for people: the output archive lacks entries, and what became of it

    // For a file the run stopped: how far it got, and whether its target now holds
    // that part as a complete, shorter file.
    ZelvoResult::Part stoppedAt;
    bool keptPart = false;

    // For an archive: each entry that was not written, or written without all of
    // its tags, in the archive's order.
    struct EntryFailure
    {
        String entry, reason;
    };

    std::vector<EntryFailure> entryFailures;

    bool isConverted() const noexcept  { return kind == converted || kind == convertedTagsLeftOut; }
    bool isSkipped() const noexcept  { return kind == targetExists || kind == skipped || kind == notReached
                                                      || kind == nothingToConvert; }

    static ZelvoJobOutcome keptExisting (const File& input, const File& target)
    {
        return { targetExists, input, target, "target exists" };
    }

    static ZelvoJobOutcome nothingIn (const File& folder)
    {
        const auto name = folder.getFileName();
        return { nothingToConvert, folder, {}, "nothing to convert in " + (name.isEmpty() ? folder.getFullPathName() : name) };
    }

    static ZelvoJobOutcome notReachedBy (const File& input)
    {
        return { notReached, input, {}, "the run ended before this file" };
    }
};
