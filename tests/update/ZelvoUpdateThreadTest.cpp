/*
 * Tests the update check over real sockets on the loopback address. VersionServer answers on its
 * own thread, while the fixture's check runs a ZelvoUpdateThread against it, pumps messages until
 * that thread ends and returns the notices recorded by the scripted questions. Whether a notice is
 * due depends on how the answer compares with the digest of the running test program. The last two
 * tests skip check and drive the thread or the whole window themselves.
 */
#include "update/ZelvoUpdateThread.h"
#include "ui/ZelvoMainComponent.h"

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace
{
// A one-request-at-a-time HTTP server on 127.0.0.1 that answers every GET with a
// fixed body, after an optional delay; an endless body never stops sending.
class VersionServer : public Thread
{
public:
    struct Reply
    {
        std::string body;
        int delayMs = 0;
        bool endless = false;
    };

    explicit VersionServer (Reply r) : Thread ("version server"), reply (std::move (r))
    {
        // A client that hangs up early must not take the test process down with it.
        std::signal (SIGPIPE, SIG_IGN);
        // Port 0 lets the system choose a free port, which baseUrl reads back. The listener exists
        // before the thread starts, so a client may connect as soon as the constructor returns.
        socket.createListener (0, "127.0.0.1");
        startThread();
    }

    // The order matters: the flag is set first, then closing the socket releases a thread waiting
    // for a connection, and the unlimited wait keeps the members alive until run has returned.
    ~VersionServer() override
    {
        signalThreadShouldExit();
        socket.close();
        waitForThreadToExit (-1);
    }

    String baseUrl() const { return "http://127.0.0.1:" + String (socket.getBoundPort()) + "/zelvo"; }
    int requests() const   { return requestCount; }
    String lastPath() const { const ScopedLock l (lock); return path; }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                return;
            serve (*client);
        }
    }

private:
    void serve (StreamingSocket& client)
    {
        // Zeroed, and read one byte short of its size, so the text always ends in a null
        // character.
        char request[2048] = {};
        client.waitUntilReady (true, 5000);
        // With false the read takes what has arrived instead of waiting for all 2047 bytes, which
        // a short GET would not fill.
        client.read (request, sizeof (request) - 1, false);
        {
            const ScopedLock l (lock);
            path = String (request).fromFirstOccurrenceOf ("GET ", false, false).upToFirstOccurrenceOf (" ", false, false);
        }
        // Raised after the path is stored, so a test that sees the new count also finds the path
        // belonging to it.
        ++requestCount;

        // Sleeping in steps of 20 ms lets the destructor interrupt even a delay of 60000 ms.
        for (int waited = 0; waited < reply.delayMs && ! threadShouldExit(); waited += 20)
            Thread::sleep (20);

        std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        // An endless reply names no length, so for the client the body lasts until the connection
        // closes.
        if (! reply.endless)
            header += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
        header += "Connection: close\r\n\r\n";
        client.write (header.data(), (int) header.size());

        if (! reply.endless)
        {
            client.write (reply.body.data(), (int) reply.body.size());
            return;
        }
        const std::string chunk (4096, 'a');
        // Ends when the client hangs up and the write fails, or when the destructor sets the exit
        // flag.
        while (! threadShouldExit() && client.write (chunk.data(), (int) chunk.size()) > 0)
            bytesSent += (int64) chunk.size();
    }

    StreamingSocket socket;
    Reply reply;
    std::atomic<int> requestCount { 0 };
    CriticalSection lock;
    String path;

public:
    // Atomic because the test reads it while the server thread may still be adding.
    std::atomic<int64> bytesSent { 0 };
};

class ZelvoUpdateThreadTest : public ::testing::Test
{
protected:
    fixtures::TempFolder settingsFolder;
    fixtures::ScriptedQuestions questions;
    const String digest = ZelvoUpdateThread::localDigest (File::getSpecialLocation (File::currentExecutableFile));

    std::unique_ptr<ZelvoSettings> settingsFor (const String& url, bool versionCheck = false)
    {
        return fixtures::settingsWith (settingsFolder, fixtures::values ({ { "defaultVersionUrl", url },
                                                                           { "defaultVersionCheck", String ((int) versionCheck) } }));
    }

    // Runs one check against the given base address; returns the notices shown.
    StringArray check (const String& url, int timeoutMs = 15000)
    {
        ZelvoUpdateThread thread (url, questions);
        thread.startThread();
        // Waits for the thread to end and not for a notice, since many checks are expected to show
        // none.
        pumpMessagesUntil ([&] { return ! thread.isThreadRunning(); }, timeoutMs);
        EXPECT_FALSE (thread.isThreadRunning());
        return questions.notices();
    }
};

TEST_F (ZelvoUpdateThreadTest, DigestOfTheRunningProgramIsLowerCaseHex)
{
    EXPECT_EQ (digest.length(), 32);
    EXPECT_TRUE (digest.containsOnly ("0123456789abcdef"));
    // A file that cannot be read yields 32 zeros, not an empty string, so the length stays the
    // same.
    EXPECT_EQ (ZelvoUpdateThread::localDigest (File ("/no/such/file")), String::repeatedString ("0", 32));
}

TEST_F (ZelvoUpdateThreadTest, ShowsTheNoticeOnlyForAnotherRelease)
{
    struct Case { const char* name; std::string body; bool notice; };
    const auto ours = digest.toStdString();
    // No notice is due when the answer begins with the digest, in either case, followed by a
    // space. An error page counts as another release, an empty answer as no answer.
    const Case cases[] = {
        { "same digest, md5sum line", ours + "  Zelvo\n", false },
        { "same digest in upper case", digest.toUpperCase().toStdString() + " Zelvo\n", false },
        { "another digest", std::string (32, 'f') + "  Zelvo\n", true },
        { "same digest without a space", ours + "\n", true },
        { "leading space", " " + ours + " Zelvo\n", true },
        { "error page", "<html>not found</html>", true },
        { "empty answer", "", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The questions object outlives each round, so notices of the previous case must be
        // dropped before counting.
        questions.clear();
        VersionServer server ({ c.body });
        const auto shown = check (server.baseUrl());
        EXPECT_EQ (server.requests(), 1);
        EXPECT_EQ (server.lastPath(), "/zelvo/zelvo.md5");
        EXPECT_EQ (shown.size(), c.notice ? 1 : 0);
        if (c.notice)
        {
            EXPECT_EQ (shown[0], "Update|New version of Zelvo available");
        }
    }
}

TEST_F (ZelvoUpdateThreadTest, ShowsNothingWhenNothingCanBeFetched)
{
    // Binds a port just to learn a free number, then gives it up, so that a connection to it is
    // refused at once.
    StreamingSocket unused;
    unused.createListener (0, "127.0.0.1");
    const auto refusedPort = unused.getBoundPort();
    unused.close();

    EXPECT_TRUE (check ("http://127.0.0.1:" + String (refusedPort) + "/zelvo").isEmpty());
    EXPECT_TRUE (check ("").isEmpty());
}

TEST_F (ZelvoUpdateThreadTest, GivesUpOnAnAnswerThatComesTooLate)
{
    // The body would bring a notice if it were read; silence therefore shows that the client gave
    // up, 1500 ms before the answer was due.
    VersionServer server ({ std::string (32, 'f') + " Zelvo\n", ZelvoUpdateThread::timeoutMs + 1500 });
    EXPECT_TRUE (check (server.baseUrl()).isEmpty());
}

TEST_F (ZelvoUpdateThreadTest, ReadsNoFurtherThanOneShortAnswer)
{
    VersionServer server ({ {}, 0, true });
    const auto shown = check (server.baseUrl());
    // What is read of the endless run of 'a' does not match the digest, hence one notice.
    EXPECT_EQ (shown.size(), 1);
    // Whatever the sockets buffer, the client stopped long before the server would have.
    EXPECT_LT (server.bytesSent.load(), (int64) 64 * 1024 * 1024);
}

TEST_F (ZelvoUpdateThreadTest, DeletingEndsACheckThatIsStillWaiting)
{
    VersionServer server ({ "late", 60000 });
    auto thread = std::make_unique<ZelvoUpdateThread> (server.baseUrl(), questions);
    thread->startThread();
    // Waiting for the request to arrive makes sure that the deletion falls into the wait for the
    // answer.
    pumpMessagesUntil ([&] { return server.requests() == 1; }, 5000);

    const auto start = Time::getMillisecondCounter();
    thread.reset();
    // Deleting has to break off the request: sitting out the thread's own timeout would already
    // fail here.
    EXPECT_LT (Time::getMillisecondCounter() - start, (uint32) ZelvoUpdateThread::timeoutMs);
    EXPECT_TRUE (questions.notices().isEmpty());
}
TEST_F (ZelvoUpdateThreadTest, TheWindowChecksOnlyWhenSwitchedOn)
{
    for (const bool switchedOn : { false, true })
    {
        SCOPED_TRACE (switchedOn ? "on" : "off");
        VersionServer server ({ digest.toStdString() + " Zelvo\n" });
        auto settings = settingsFor (server.baseUrl(), switchedOn);
        // Declared after the server and the settings, so the window is destroyed before either of
        // them.
        ZelvoMainComponent window (settings.get());
        // When switched off, no request ends this wait early; the full 1500 ms give an unwanted
        // one time to show.
        pumpMessagesUntil ([&] { return server.requests() > 0; }, 1500);
        EXPECT_EQ (server.requests(), switchedOn ? 1 : 0);
    }
}
} // namespace
