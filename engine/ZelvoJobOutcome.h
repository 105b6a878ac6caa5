#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// How one input of a run ended, for front ends that report per file.
struct ZelvoJobOutcome
{
    enum Kind { converted, skipped, failed };
    static constexpr const char* targetExists = "target exists";

    Kind kind = failed;
    File input, target;   // for an archive, the target is its extraction folder
    String reason;
    File outputArchive;   // the archive its outputs were packed into, if one was written
};
