#pragma once

#include <juce_core/juce_core.h>

#include "engine/run/ZelvoLogBlock.h"

using namespace juce;

// Where the engine's diagnostic lines go. Inputs overlap on the runner's threads,
// yet the log reads as if they ran one after another: a thread working on an
// input holds a capture, and its lines go to the input's block (see ZelvoLogBlock).
class ZelvoLog
{
public:
    // To the calling thread's capture, or straight to the log without one.
    static void write (const String& line);
    static void writeAll (const StringArray& lines);

    // The calling thread's capture; null when its lines go straight to the log.
    static ZelvoLogBlock* current() noexcept;

    // While one lives, the calling thread's lines go to `into` (null: straight to the log).
    class Capture
    {
    public:
        explicit Capture (ZelvoLogBlock* into);
        ~Capture();

    private:
        ZelvoLogBlock* const previous;

        JUCE_DECLARE_NON_COPYABLE (Capture)
    };
};
