#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// What the engine and the update check ask or tell the person in front of it. The window answers with message
// boxes, the command line tool from its options, tests directly.
// Called on the worker thread; an answer that depends on the message thread must
// give up (cancel) as soon as `asker` is asked to exit, so a quit never hangs.
class ZelvoUserQuestions
{
public:
    enum Answer { cancel = 0, yes = 1, no = 2 };

    virtual ~ZelvoUserQuestions() = default;

    // "Target file exists, overwrite?"
    virtual Answer confirmOverwrite (const File& target, Thread& asker) = 0;
    // A warning with one "Ok" button; returns once it has been acknowledged.
    virtual void showWarning (const String& message, Thread& asker) = 0;
    // A notice with one "Ok" button; front ends that never check for updates ignore it.
    virtual void showInformation (const String& /*title*/, const String& /*message*/, Thread& /*asker*/) {}
    // What a run did not convert, with one "Ok" button. Unlike the others it may be
    // called on any thread and returns at once, without waiting for the "Ok".
    virtual void showNotConverted (const String& /*title*/, const String& /*list*/) {}
};
