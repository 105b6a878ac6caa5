#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// How writing one target ended: a conversion or a copy. What happened is a value;
// `reason` is its text for people.
struct ZelvoResult
{
    enum class Outcome
    {
        completed,
        completedTagsLeftOut,   // the audio is whole; `reason` names the tags that could not be carried
        stoppedKeptPart,    // the part written so far stands as the target: a complete, shorter file
        stoppedKeptOlder,   // the older target stays; the part went
        stopped,            // nothing of it was kept
        targetExists,       // replacing was refused and a target exists, made meanwhile by whoever: it stays
        failed
    };

    // How far a stopped conversion got: sample frames of the source, at its rate.
    struct Part
    {
        int64 frames = 0, length = 0;
        double sampleRate = 0.0;
        // Stopped while the audio was still being checked: none of it may stand.
        bool unchecked = false;
    };

    Outcome outcome = Outcome::failed;
    String reason;   // why it failed, what a stop left of the target, or the tags left out; empty when completed
    Part part;       // only for a stop

    static ZelvoResult completed()                 { return { Outcome::completed, {} }; }
    static ZelvoResult completedTagsLeftOut (const String& tags)
    {
        return { Outcome::completedTagsLeftOut, "converted, not all tags carried: " + tags };
    }
    static ZelvoResult stopped()                   { return { Outcome::stopped, "stopped; nothing of the entry was kept" }; }
    static ZelvoResult stoppedKeptPart()           { return { Outcome::stoppedKeptPart, "stopped; the target holds the part converted so far" }; }
    static ZelvoResult stoppedKeptOlder()          { return { Outcome::stoppedKeptOlder, "stopped; the older target was kept" }; }
    static ZelvoResult targetExists()              { return { Outcome::targetExists, "target exists" }; }
    static ZelvoResult failed (const String& why)  { return { Outcome::failed, why }; }

    // Whole, with or without all of its tags.
    bool isCompleted() const noexcept  { return outcome == Outcome::completed || outcome == Outcome::completedTagsLeftOut; }
    bool isFailed() const noexcept     { return outcome == Outcome::failed; }
    bool isStopped() const noexcept
    {
        return outcome == Outcome::stoppedKeptPart || outcome == Outcome::stoppedKeptOlder || outcome == Outcome::stopped;
    }
    bool keptPart() const noexcept     { return outcome == Outcome::stoppedKeptPart; }
};
