#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// How writing one target ended: a conversion or a copy.
struct ZelvoResult
{
    enum class Outcome { completed, stopped, failed };

    Outcome outcome = Outcome::failed;
    String reason;   // why it failed; empty otherwise

    static ZelvoResult completed()                 { return { Outcome::completed, {} }; }
    static ZelvoResult stopped()                   { return { Outcome::stopped, {} }; }
    static ZelvoResult failed (const String& why)  { return { Outcome::failed, why }; }

    bool isCompleted() const noexcept  { return outcome == Outcome::completed; }
    bool isStopped() const noexcept    { return outcome == Outcome::stopped; }
    bool isFailed() const noexcept     { return outcome == Outcome::failed; }
};
