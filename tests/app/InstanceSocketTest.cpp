/*
 * Runs InstanceSocket over real Unix sockets: a listening window hands the path lists it receives
 * to a callback, and a sender learns whether they were delivered, refused or met no window.
 * Received records what the callback got, while raw clients and a hand-made stale socket file play
 * the peers that misbehave. The tests cover ownership of the socket file, its permissions and
 * location, and the time limits that keep a slow client from blocking a sender or a quit. A window
 * has to have returned from listen() before a test expects a send to reach it.
 */
#include "app/InstanceSocket.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace fixtures;

namespace
{
using Delivery = InstanceSocket::Delivery;
using Listening = InstanceSocket::Listening;

// What a window's receiver was handed, from the socket's thread.
struct Received
{
    // Guards lists, which the callback fills on one thread while the test reads it on another.
    std::mutex lock;
    std::vector<StringArray> lists;

    // The callback keeps a pointer to this object, so a Received must outlive the InstanceSocket
    // it is given to; the tests declare it first, as locals are destroyed in reverse order. The
    // list is recorded either way, and `take` is only the answer: false makes the sender see
    // refused.
    InstanceSocket::Receiver receiver (bool take = true)
    {
        return [this, take] (const StringArray& paths)
        {
            const std::lock_guard<std::mutex> guard (lock);
            lists.push_back (paths);
            return take;
        };
    }

    std::vector<StringArray> snapshot()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lists;
    }
};

// A socket file as a window killed with SIGKILL leaves it: bound, never unlinked, nobody listening.
void leaveStaleSocket (const File& path)
{
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must fit sun_path with its terminating zero, which on Linux means 107 bytes at
    // most.
    std::strcpy (address.sun_path, path.getFullPathName().toRawUTF8());
    ASSERT_EQ (0, ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)));
    ::close (fd);
}

// A client of the window's socket that connects and then sends as it is told.
class Client
{
public:
    explicit Client (const File& path)
    {
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, path.getFullPathName().toRawUTF8());
        // A connect can succeed as soon as the kernel has queued the connection, so `connected`
        // does not show that the window is serving this client yet.
        connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~Client()  { ::close (fd); }

    // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE could
    // end the whole test process.
    bool send (const char* bytes, size_t size)  { return ::send (fd, bytes, size, MSG_NOSIGNAL) == (ssize_t) size; }

    // Whether the window has closed the connection, waiting for it up to `milliseconds`.
    bool droppedWithin (int milliseconds)
    {
        pollfd p { fd, POLLIN, 0 };
        char byte = 0;
        // A closed connection polls as readable, and recv then gives 0, or -1 after a reset. An
        // answer byte gives 1 and counts as still connected, as does a poll that times out with 0.
        return ::poll (&p, 1, milliseconds) == 1 && ::recv (fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

    int fd = -1;
    bool connected = false;
};

// A well-formed request, one byte every 1.5 s from its own thread, until told to stop.
class TricklingClient
{
public:
    explicit TricklingClient (const File& path) : client (path)
    {
        sender = std::thread ([this]
        {
            // The explicit length keeps the zero bytes inside the request; built from the literal
            // alone, the string would end after zelvo-open-1.
            const std::string request ("zelvo-open-1\0/m/trickled.wav\0", 30);

            // The first byte goes at once and the others 1.5 s apart, so all 30 would take 43.5 s.
            // Each pause is shorter than the window's 2 s limit, so a limit that started afresh
            // with every byte would never drop this client.
            for (size_t i = 0; i < request.size() && ! stop.wait (i == 0 ? 0 : 1500); ++i)
                if (! client.send (&request[i], 1))
                    return;
        });
    }

    ~TricklingClient()
    {
        // Signalled before the join, which cuts the current pause short; otherwise the join would
        // last until the request was sent or a send failed. The thread uses client and stop, so it
        // has to end before they are destroyed.
        stop.signal();
        sender.join();
    }

    Client client;
    WaitableEvent stop;
    std::thread sender;
};

mode_t modeOf (const File& f)
{
    // Zeroed so that a missing file gives mode 0, which matches no expected mode. The unnumbered
    // lstat reports a symbolic link as itself instead of following it.
    struct stat s {};
    ::lstat (f.getFullPathName().toRawUTF8(), &s);
    return s.st_mode;
}
} // namespace

TEST (InstanceSocket, DeliversEveryPathInOrderToTheListeningWindow)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    Received received;
    InstanceSocket window (path, received.receiver());
    ASSERT_EQ (Listening::listening, window.listen().state);
    EXPECT_EQ ((mode_t) (S_IFSOCK | 0600), modeOf (path)) << "only the owner may connect";

    // Names a file manager hands over: spaces, non-ASCII, a line break, a leading dash.
    const StringArray paths { "/m/b song.wav", String::fromUTF8 ("/m/\xc3\xa9t\xc3\xa9.flac"), "/m/two\nlines.ogg",
                              "/m/-a.zip" };
    const auto sent = InstanceSocket::send (path, paths);
    EXPECT_EQ (Delivery::delivered, sent.delivery) << sent.problem;
    // Read straight after send() without waiting, so this also requires that delivered is answered
    // only once the receiver has the list.
    ASSERT_EQ (1u, received.snapshot().size());
    EXPECT_EQ (paths, received.snapshot()[0]);

    // A second send shows that the window goes on serving after its first connection.
    EXPECT_EQ (Delivery::delivered, InstanceSocket::send (path, { "/m/c.wav" }).delivery);
    ASSERT_EQ (2u, received.snapshot().size());
    EXPECT_EQ (StringArray ({ "/m/c.wav" }), received.snapshot()[1]);
}

TEST (InstanceSocket, TellsAWindowThatDidNotTakeTheFilesFromNoWindow)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    EXPECT_EQ (Delivery::noWindow, InstanceSocket::send (path, { "/m/a.wav" }).delivery);

    Received received;
    {
        InstanceSocket closing (path, received.receiver (false));
        ASSERT_EQ (Listening::listening, closing.listen().state);
        EXPECT_EQ (Delivery::refused, InstanceSocket::send (path, { "/m/a.wav" }).delivery);
    }
    EXPECT_FALSE (path.exists()) << "a window that ends removes its socket";
    EXPECT_EQ (Delivery::noWindow, InstanceSocket::send (path, { "/m/a.wav" }).delivery);
}

TEST (InstanceSocket, ReplacesTheStaleSocketOfAKilledWindow)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    leaveStaleSocket (path);
    // A failed assertion inside leaveStaleSocket returns only from that helper, so the test checks
    // here that the file is really there.
    ASSERT_TRUE (path.exists());
    EXPECT_EQ (Delivery::noWindow, InstanceSocket::send (path, { "/m/a.wav" }).delivery);

    Received received;
    InstanceSocket window (path, received.receiver());
    const auto listening = window.listen();
    ASSERT_EQ (Listening::listening, listening.state) << listening.problem;
    EXPECT_EQ (Delivery::delivered, InstanceSocket::send (path, { "/m/a.wav" }).delivery);
}

TEST (InstanceSocket, ASecondWindowLeavesTheFirstOneItsSocket)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    Received first, second;
    InstanceSocket one (path, first.receiver());
    ASSERT_EQ (Listening::listening, one.listen().state);
    {
        // The scope ends `two` before the send below, so its destructor must leave alone a socket
        // file it never bound.
        InstanceSocket two (path, second.receiver());
        EXPECT_EQ (Listening::anotherWindowListens, two.listen().state);
    }
    EXPECT_EQ (Delivery::delivered, InstanceSocket::send (path, { "/m/a.wav" }).delivery);
    EXPECT_EQ (1u, first.snapshot().size());
    EXPECT_TRUE (second.snapshot().empty());

    // A file in the way that is no socket is left alone.
    const auto notASocket = dir / "other.socket";
    notASocket.replaceWithText ("mine");
    InstanceSocket blocked (notASocket, second.receiver());
    EXPECT_EQ (Listening::failed, blocked.listen().state);
    EXPECT_EQ (String ("mine"), notASocket.loadFileAsString());
}

TEST (InstanceSocket, RemovesOnlyItsOwnSocketFile)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    Received old, current;
    auto replaced = std::make_unique<InstanceSocket> (path, old.receiver());
    ASSERT_EQ (Listening::listening, replaced->listen().state);
    // Frees the path while the first window still runs, so that the second can bind a new socket
    // file there.
    ASSERT_EQ (0, ::unlink (path.getFullPathName().toRawUTF8()));
    InstanceSocket window (path, current.receiver());
    ASSERT_EQ (Listening::listening, window.listen().state);

    // The path now leads to the other window's socket. If the destructor unlinked by path alone,
    // the send below would find no window.
    replaced.reset();
    EXPECT_EQ (Delivery::delivered, InstanceSocket::send (path, { "/m/a.wav" }).delivery);
    EXPECT_EQ (1u, current.snapshot().size());
}

// Even where another user can reach the socket file, the window takes nothing from them.
TEST (InstanceSocket, TakesFilesOnlyFromTheSameUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";

    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    Received received;
    InstanceSocket window (path, received.receiver());
    ASSERT_EQ (Listening::listening, window.listen().state);
    ::chmod (dir.folder.getFullPathName().toRawUTF8(), 0755);
    ::chmod (path.getFullPathName().toRawUTF8(), 0666);

    // nobody (65534) connects and sends a well-formed request.
    const auto script = "import socket,sys\n"
                        "s=socket.socket(socket.AF_UNIX)\n"
                        "s.connect(sys.argv[1])\n"
                        "try:\n"
                        "    s.sendall(b'zelvo-open-1\\0/tmp/x.wav\\0')\n"
                        "    s.shutdown(socket.SHUT_WR)\n"
                        "    answer=s.recv(1)\n"
                        "except OSError:\n"
                        "    answer=b''\n"
                        "print('connected', answer)\n";
    String output;
    // setpriv changes the user and group and clears the extra groups before Python starts. With -c
    // the script is no argument of its own, so sys.argv[1] is the socket path.
    ASSERT_TRUE (run ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script,
                        path.getFullPathName() }, &output)) << output;
    // The word connected proves that the file permissions let the other user in, so the empty
    // answer comes from the window itself. A connect that failed would end the script before it
    // printed.
    EXPECT_EQ (String ("connected b''"), output.trim()) << "no answer for another user";
    EXPECT_TRUE (received.snapshot().empty());
}

TEST (InstanceSocket, LivesInTheRuntimeFolderOrElseBesideTheSettings)
{
    const auto settings = File ("/home/u/.config/zelvo/zelvo.settings");
    const auto saved = SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    ::setenv ("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ (String ("/run/user/1000/zelvo.socket"), InstanceSocket::defaultPath (settings).getFullPathName());
    ::unsetenv ("XDG_RUNTIME_DIR");
    EXPECT_EQ (String ("/home/u/.config/zelvo/zelvo.socket"), InstanceSocket::defaultPath (settings).getFullPathName());

    // The environment is shared by the whole process, so the old value is put back for later
    // tests; one that was unset or empty stays unset.
    if (saved.isNotEmpty())
        ::setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
}

// One client at a time is served: one that sends nothing, or trickles its request
// in a byte at a time, is dropped 2 s after it connected, and a hand-over waiting
// behind it still gets through in the sender's time.
TEST (InstanceSocket, DropsAClientThatHasNotSentItsRequestWithinTwoSeconds)
{
    for (const bool trickling : { false, true })
    {
        SCOPED_TRACE (trickling ? "trickling" : "silent");
        TempFolder dir;
        const auto path = dir / "zelvo.socket";
        Received received;
        InstanceSocket window (path, received.receiver());
        ASSERT_EQ (Listening::listening, window.listen().state);

        const auto connectedAt = Time::getMillisecondCounter();
        std::optional<Client> silent;
        std::optional<TricklingClient> trickler;

        if (trickling)
            trickler.emplace (path);
        else
            silent.emplace (path);

        // Only one of the two optionals is filled, and the reference lets the checks below treat
        // both kinds of client alike.
        auto& client = trickling ? trickler->client : *silent;
        ASSERT_TRUE (client.connected);

        // Queued behind the bad client, so it can be delivered only after the window has dropped
        // that one.
        EXPECT_EQ (Delivery::delivered, InstanceSocket::send (path, { "/m/a.wav" }).delivery);
        EXPECT_TRUE (client.droppedWithin (1000)) << "still connected";
        // The 2 s limit plus 1 s of slack. The clock was read before the connect, so the whole
        // connection is measured.
        EXPECT_LT (Time::getMillisecondCounter() - connectedAt, 3000u);
        ASSERT_EQ (1u, received.snapshot().size());
        EXPECT_EQ (StringArray ({ "/m/a.wav" }), received.snapshot()[0]);
    }
}

// A quit does not wait for a client, however slowly it sends.
TEST (InstanceSocket, EndsWithinABoundWhileAClientTrickles)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    Received received;
    auto window = std::make_unique<InstanceSocket> (path, received.receiver());
    ASSERT_EQ (Listening::listening, window->listen().state);
    TricklingClient trickler (path);
    ASSERT_TRUE (trickler.client.connected);
    // Still within the 2 s limit and before the second byte at 1.5 s, so the window is busy with
    // the trickler when it is destroyed.
    Thread::sleep (1000);

    const auto quitAt = Time::getMillisecondCounter();
    window.reset();
    // About 1 s of the client's limit is left at this point, so a destructor that waited it out
    // would miss the 500 ms.
    EXPECT_LT (Time::getMillisecondCounter() - quitAt, 500u);
    EXPECT_FALSE (path.exists());
    EXPECT_TRUE (received.snapshot().empty());
}

// A window between its bind and its listen refuses connections as a stale socket
// does; a second window starting at that moment must not take it for one.
TEST (InstanceSocket, TwoWindowsStartingAtOnceLeaveOneListening)
{
    TempFolder dir;
    const auto path = dir / "zelvo.socket";
    // The gap between bind and listen is short, so a single round would seldom hit it.
    const int rounds = 300;
    int bothListened = 0, noneListened = 0;

    for (int round = 0; round < rounds; ++round)
    {
        Received first, second;
        // Both windows end with the round, which should remove the socket file, so the next round
        // starts with a free path.
        InstanceSocket one (path, first.receiver()), two (path, second.receiver());
        // Each thread writes its own element and the test reads them only after both joins, so no
        // lock is needed.
        Listening states[2] {};
        WaitableEvent go { true };   // manual reset: it lets both threads go
        std::thread a ([&] { go.wait(); states[0] = one.listen().state; });
        std::thread b ([&] { go.wait(); states[1] = two.listen().state; });
        go.signal();
        a.join();
        b.join();

        const auto listening = (int) (states[0] == Listening::listening) + (int) (states[1] == Listening::listening);
        // With one window listening, as it should be, the sum is 1 and neither counter moves; 2
        // and 0 are the two ways to fail.
        bothListened += listening == 2 ? 1 : 0;
        noneListened += listening == 0 ? 1 : 0;
    }

    EXPECT_EQ (0, bothListened) << "one window removed the other's socket";
    EXPECT_EQ (0, noneListened);
}
