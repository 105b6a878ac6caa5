#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

using namespace juce;

// Hands the files of a later start to the window on the message thread, and
// tells the socket's thread whether the window took them only once it has: they
// are in its queue then, or converting. A hand-over the window did not reach in
// time is withdrawn, so that the sender, which then opens a window of its own,
// is the only one to convert them.
class WindowHandOver
{
public:
    // Runs on the message thread; returns whether the window took the files.
    using Take = std::function<bool (const StringArray& paths)>;

    static constexpr int takeWaitMs = 3000;   // less than the sender waits for its answer

    explicit WindowHandOver (Take take);

    // On any thread but the message thread. False when the window did not take
    // the files within takeWaitMs, or is closing.
    bool handOver (const StringArray& paths);

    // On the message thread, before the socket ends: every hand-over still
    // waiting, and every later one, is answered "not taken" at once.
    void close();

private:
    struct Shared;
    // With the calls posted to the message thread, which may outlive this.
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (WindowHandOver)
};
