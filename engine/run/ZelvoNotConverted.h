#pragma once

#include <juce_core/juce_core.h>

#include "engine/run/ZelvoJobOutcome.h"

using namespace juce;

// What a run did not convert, gathered from its outcomes for the notice at its
// end: every input or archive entry that failed or was skipped for a reason
// other than the user's own answer, every file converted without all of its
// tags, and every file a stop left shorter than its source, one line each with
// its reason.
class ZelvoNotConverted
{
public:
    static constexpr const char* title = "Not converted";
    static constexpr int maxLines = 20;

    void add (const ZelvoJobOutcome& outcome);
    void clear()                    { lines.clear(); }
    bool isEmpty() const noexcept   { return lines.isEmpty(); }

    // At most maxLines lines, then "and N more".
    String getText() const;

private:
    StringArray lines;
};
