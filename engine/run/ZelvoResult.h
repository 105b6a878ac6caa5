#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// How writing one target ended: a conversion or a copy.
struct ZelvoResult
{
    static constexpr const char* stoppedWithPart = "stopped; the target holds the part converted so far";
    static constexpr const char* stoppedOverOlder = "stopped; the older target was kept";

    enum class Outcome { completed, stopped, failed };

    Outcome outcome = Outcome::failed;
    String reason;   // why it failed, or what a stop left of the target; empty otherwise

    static ZelvoResult completed()                 { return { Outcome::completed, {} }; }
    static ZelvoResult stopped (const String& what = {})  { return { Outcome::stopped, what }; }
    static ZelvoResult failed (const String& why)  { return { Outcome::failed, why }; }

    bool isCompleted() const noexcept  { return outcome == Outcome::completed; }
    bool isStopped() const noexcept    { return outcome == Outcome::stopped; }
    bool isFailed() const noexcept     { return outcome == Outcome::failed; }
    // A stop that put the part written so far in place of the target.
    bool keptPart() const noexcept     { return isStopped() && reason == stoppedWithPart; }
};
