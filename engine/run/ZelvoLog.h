#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Where the engine's diagnostic lines go. Inputs overlap on the runner's threads,
// yet the log reads as if they ran one after another: a thread working on an
// input holds a capture, and its lines are written as one block when the input's
// turn comes.
class ZelvoLog
{
public:
    // To the calling thread's capture, or straight to the log without one.
    static void write (const String& line);
    static void writeAll (const StringArray& lines);

    // While one lives, the calling thread's lines are kept in `into`.
    class Capture
    {
    public:
        explicit Capture (StringArray& into);
        ~Capture();

    private:
        StringArray* const previous;

        JUCE_DECLARE_NON_COPYABLE (Capture)
    };
};
