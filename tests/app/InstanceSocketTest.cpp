#include "app/InstanceSocket.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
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
    std::mutex lock;
    std::vector<StringArray> lists;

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
    std::strcpy (address.sun_path, path.getFullPathName().toRawUTF8());
    ASSERT_EQ (0, ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)));
    ::close (fd);
}

mode_t modeOf (const File& f)
{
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
    ASSERT_EQ (1u, received.snapshot().size());
    EXPECT_EQ (paths, received.snapshot()[0]);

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
    ASSERT_EQ (0, ::unlink (path.getFullPathName().toRawUTF8()));
    InstanceSocket window (path, current.receiver());
    ASSERT_EQ (Listening::listening, window.listen().state);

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
    ASSERT_TRUE (run ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script,
                        path.getFullPathName() }, &output)) << output;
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

    if (saved.isNotEmpty())
        ::setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
}
