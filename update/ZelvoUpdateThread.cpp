/*
 * Fetches a published digest on its own thread, compares it with the MD5 of the executable and
 * tells the user when they differ. The timer and the destructor both end a check through
 * abandon(), which can cancel a request in progress. requestLock guards the creation, cancelling
 * and removal of that request.
 */
#include "update/ZelvoUpdateThread.h"

#include <juce_cryptography/juce_cryptography.h>

ZelvoUpdateThread::ZelvoUpdateThread (const String& url, ZelvoUserQuestions& q, File exe)
    : Thread ("update"), versionUrl (url), questions (q), executable (std::move (exe))
{
}

ZelvoUpdateThread::~ZelvoUpdateThread()
{
    stopTimer();
    abandon();
    waitForThreadToExit (-1);
}

void ZelvoUpdateThread::abandon()
{
    // The signal comes before the lock: fetchAnswer() checks it under the same lock, so a request
    // is either never made or is there to be cancelled.
    signalThreadShouldExit();
    const ScopedLock lock (requestLock);
    if (versionRequest != nullptr)
        versionRequest->cancel();
}

void ZelvoUpdateThread::timerCallback()
{
    Logger::writeToLog ("timeout reached, exit update thread");
    stopTimer();
    // Only asks: a forced stop would take the whole process down with this thread.
    abandon();
}

void ZelvoUpdateThread::run()
{
    startTimer (timeoutMs);
    Logger::writeToLog ("check for updates");

    const auto answer = fetchAnswer (URL (versionUrl + "/zelvo.md5"));
    // A failed connection leaves the answer empty and ends the check silently, not as a new
    // version.
    if (threadShouldExit() || answer.isEmpty())
        return;

    const auto digest = localDigest (executable);
    if (threadShouldExit() || ! announcesNewVersion (answer, digest))
        return;

    questions.showInformation ("Update", "New version of Zelvo available", *this);
}

String ZelvoUpdateThread::fetchAnswer (const URL& address)
{
    {
        const ScopedLock lock (requestLock);
        if (threadShouldExit())
            return {};
        versionRequest = std::make_unique<WebInputStream> (address, false);
        versionRequest->withConnectionTimeout (timeoutMs);
    }

    MemoryBlock body;
    // Runs without the lock, or abandon() would have to wait for the network before it could
    // cancel.
    if (versionRequest->connect (nullptr))
        versionRequest->readIntoMemoryBlock (body, maxAnswerBytes);

    const ScopedLock lock (requestLock);
    versionRequest.reset();
    return String::createStringFromData (body.getData(), (int) body.getSize());
}

String ZelvoUpdateThread::localDigest (const File& executable)
{
    return MD5 (executable).toHexString();
}

bool ZelvoUpdateThread::announcesNewVersion (const String& answer, const String& digest)
{
    // An answer "AB12 name" is compared as "ab12", since toHexString() gives lower case. Any
    // difference counts as new; there is no older or newer.
    return answer.upToFirstOccurrenceOf (" ", false, false).toLowerCase() != digest;
}
