#pragma once

#include <juce_core/juce_core.h>

#include "engine/run/ZelvoJobOutcome.h"

using namespace juce;

// A run in figures, gathered from its outcomes for the word at its end: how many inputs
// were converted, how many not, and the folder that holds what it wrote.
class ZelvoRunSummary
{
public:
    void add (const ZelvoJobOutcome& outcome);
    void clear()  { *this = {}; }

    // An archive counts as converted only when every entry was written.
    int getConverted() const noexcept     { return converted; }
    int getNotConverted() const noexcept  { return notConverted; }

    // The innermost folder that holds every output of the run (for an archive, its
    // folder and packed archive), or, when nothing was written, every input.
    File getFolder() const;

    // "12 converted, 1 not converted"
    String getCountsText() const;

private:
    static File commonFolder (const File& a, const File& b);

    int converted = 0, notConverted = 0;
    File outputsFolder, inputsFolder;
};
