#pragma once

#include "engine/run/ZelvoUserQuestions.h"

#include <juce_events/juce_events.h>

#include <memory>

using namespace juce;

// Asks the update location, once, whether a newer Zelvo exists: the location's
// version file names the digest of the current release, and any other digest than
// that of our own executable means a new version. Nothing is downloaded or run.
//
// The check gives up after timeoutMs. Deleting the object ends a check that is still
// waiting on the network at once, without ever killing the thread.
class ZelvoUpdateThread : public Thread,
                          private Timer
{
public:
    // versionUrl: the base address that holds the version file zelvo.md5.
    ZelvoUpdateThread (const String& versionUrl, ZelvoUserQuestions& questions,
                       File executable = File::getSpecialLocation (File::currentExecutableFile));
    ~ZelvoUpdateThread() override;

    void run() override;

    // What the first word of a version file must be for our executable.
    static String localDigest (const File& executable);
    // Whether a version file's answer announces another release than ours.
    static bool announcesNewVersion (const String& answer, const String& localDigest);

    static constexpr int timeoutMs = 5000;
    // A version file is one line; a longer answer is cut here, whatever the server sends.
    static constexpr int maxAnswerBytes = 4096;

private:
    void timerCallback() override;
    void abandon();
    String fetchAnswer (const URL& address);

    const String versionUrl;
    ZelvoUserQuestions& questions;
    const File executable;
    CriticalSection requestLock;
    std::unique_ptr<WebInputStream> versionRequest;

    JUCE_DECLARE_NON_COPYABLE (ZelvoUpdateThread)
};
