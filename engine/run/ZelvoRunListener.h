#pragma once

#include <juce_core/juce_core.h>

#include "engine/run/ZelvoJobOutcome.h"

using namespace juce;

// What a run tells the front end that started it: the window's worker and
// zelvo-convert alike. Every call comes on one of the runner's threads, never on
// the thread that started the run; the calls marked "in order" never overlap.
class ZelvoRunListener
{
public:
    // The whole run: inputs finished (however they ended) and sample frames done,
    // of the frames of all plain audio inputs (an archive counts as a file only).
    struct RunProgress
    {
        int filesDone = 0, files = 0;
        int64 framesDone = 0, frames = 0;

        float share() const noexcept;
    };

    // One input, as the window shows it: sample frames of the file or entry being
    // converted, its share done, and the status line.
    struct InputProgress
    {
        int64 position = 0, length = 0;
        float progress = 0.0f;
        String status;
    };

    virtual ~ZelvoRunListener() = default;

    // After each block of an input; inputs overlap, so calls may too.
    virtual void inputProgressed (int /*input*/, const InputProgress&) {}
    // At most every 100 ms while the run goes on, and after each outcome; calls may overlap.
    virtual void runProgressed (const RunProgress&) {}
    // In order: each input's outcome, in input order, once it and all before it are
    // known. An input the run never started has none.
    virtual void inputFinished (int input, const ZelvoJobOutcome& outcome) = 0;
    // In order, last of all, however the run ended.
    virtual void runFinished (bool stopped) { ignoreUnused (stopped); }
};
