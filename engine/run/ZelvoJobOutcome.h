#pragma once

#include <juce_core/juce_core.h>

#include <vector>

using namespace juce;

// How one input of a run ended, for front ends that report per file.
struct ZelvoJobOutcome
{
    enum Kind { converted, skipped, failed };
    static constexpr const char* targetExists = "target exists";
    // An input after one that vanished: the run ends there.
    static constexpr const char* notReached = "the run ended before this file";

    Kind kind = failed;
    File input, target;   // for an archive, the target is its extraction folder
    String reason;
    File outputArchive;   // the archive its outputs were packed into, if one was written

    // For an archive: each entry that was not written, in the archive's order.
    struct EntryFailure
    {
        String entry, reason;
    };

    std::vector<EntryFailure> entryFailures;
};
