#include "app/InstanceSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Every request starts with this, so that a stray connection is never read as files.
const char requestTag[] = "zelvo-open-1";
const char taken = 'Y';
const char notTaken = 'N';
const int answerWaitMs = 5000;    // the window answers once the files are in its queue
// For the whole request, however it trickles in: the thread serves one client at a time.
const int requestReadWaitMs = 2000;
const int pollIntervalMs = 100;
const int pathLockWaitMs = 2000;  // taken only around a bind and its listen, or an unlink
const size_t maxRequestBytes = 16 * 1024 * 1024;

String errorText (int error)
{
    return String::fromUTF8 (std::strerror (error));
}

class Descriptor
{
public:
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    int release()
    {
        const auto f = fd;
        fd = -1;
        return f;
    }

    int fd;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// False when the path does not fit a socket address.
bool socketAddress (const File& path, sockaddr_un& address)
{
    const auto utf8 = path.getFullPathName().toRawUTF8();
    const auto length = std::strlen (utf8);
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    if (length >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, utf8, length);
    return true;
}

int connectTo (const sockaddr_un& address, int& error)
{
    Descriptor s (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    if (s.fd < 0 || ::connect (s.fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        error = errno;
        return -1;
    }

    return s.release();
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::send (fd, data, size, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;

        data += n;
        size -= (size_t) n;
    }

    return true;
}

// Reads until the peer's end of input; false when that takes longer than the
// request may, on an error, on too much data, or once `giveUp` says so.
bool readToEnd (int fd, MemoryBlock& into, const std::function<bool()>& giveUp)
{
    char buffer[65536];
    const auto deadline = Time::getMillisecondCounter() + (uint32) requestReadWaitMs;

    for (;;)
    {
        const auto now = Time::getMillisecondCounter();

        if (now >= deadline || giveUp())
            return false;

        pollfd p { fd, POLLIN, 0 };
        const auto ready = ::poll (&p, 1, jmin (pollIntervalMs, (int) (deadline - now)));

        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;

        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;

        into.append (buffer, (size_t) n);

        if (into.getSize() > maxRequestBytes)
            return false;
    }
}

MemoryBlock encodeRequest (const StringArray& paths)
{
    MemoryBlock request (requestTag, sizeof (requestTag));

    for (auto& p : paths)
    {
        const auto utf8 = p.toRawUTF8();
        request.append (utf8, std::strlen (utf8) + 1);
    }

    return request;
}

// The paths of a request, or none when it is not one of ours.
bool decodeRequest (const MemoryBlock& request, StringArray& paths)
{
    const auto* data = static_cast<const char*> (request.getData());
    const auto size = request.getSize();

    if (size < sizeof (requestTag) || std::memcmp (data, requestTag, sizeof (requestTag)) != 0
        || data[size - 1] != 0)
        return false;

    for (auto pos = sizeof (requestTag); pos < size;)
    {
        const auto length = std::strlen (data + pos);
        paths.add (String::fromUTF8 (data + pos, (int) length));
        pos += length + 1;
    }

    return true;
}

// The lock beside the socket file, held while a window binds and starts listening
// or removes a socket file: a window between its bind and its listen refuses
// connections like a stale socket does, and must not be taken for one.
class PathLock
{
public:
    explicit PathLock (const File& socketPath)
    {
        fd = ::open ((socketPath.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        for (const auto end = Time::getMillisecondCounter() + (uint32) pathLockWaitMs; fd >= 0;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                held = true;
                return;
            }

            if (errno != EWOULDBLOCK || Time::getMillisecondCounter() >= end)
                return;

            Thread::sleep (5);
        }
    }

    ~PathLock()
    {
        if (fd >= 0)
            ::close (fd);   // releases the lock
    }

    bool isHeld() const noexcept  { return held; }

private:
    int fd = -1;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (PathLock)
};

bool fromSameUser (int connection)
{
    ucred peer {};
    socklen_t size = sizeof (peer);
    return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}
} // namespace

File InstanceSocket::defaultPath (const File& settingsFile)
{
    const auto runtimeDir = SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    // Only an absolute path counts; the framework would also take "~..." as one.
    const auto folder = runtimeDir.startsWithChar ('/') ? File (runtimeDir) : settingsFile.getParentDirectory();
    return folder.getChildFile ("zelvo.socket");
}

InstanceSocket::SendResult InstanceSocket::send (const File& socketPath, const StringArray& paths)
{
    sockaddr_un address;

    if (! socketAddress (socketPath, address))
        return { Delivery::failed, "the socket path is too long: " + socketPath.getFullPathName() };

    int error = 0;
    Descriptor s (connectTo (address, error));

    if (s.fd < 0)
    {
        if (error == ENOENT || error == ECONNREFUSED)
            return { Delivery::noWindow, {} };

        return { Delivery::failed, "can't connect to " + socketPath.getFullPathName() + ": " + errorText (error) };
    }

    const auto request = encodeRequest (paths);

    if (! writeAll (s.fd, static_cast<const char*> (request.getData()), request.getSize()))
        return { Delivery::failed, "the running window did not read the files: " + errorText (errno) };

    ::shutdown (s.fd, SHUT_WR);
    pollfd p { s.fd, POLLIN, 0 };
    char answer = 0;

    if (::poll (&p, 1, answerWaitMs) <= 0)
        return { Delivery::failed, "the running window did not answer" };

    if (::recv (s.fd, &answer, 1, 0) != 1 || answer == notTaken)
        return { Delivery::refused, {} };

    return { answer == taken ? Delivery::delivered : Delivery::failed, {} };
}

InstanceSocket::InstanceSocket (const File& socketPath, Receiver r)
    : Thread ("Zelvo instance socket"), path (socketPath), receiver (std::move (r))
{
}

InstanceSocket::~InstanceSocket()
{
    signalThreadShouldExit();
    // The thread looks at the flag at least every poll interval, a client or not.
    waitForThreadToExit (-1);

    if (listener < 0)
        return;

    const PathLock lock (path);
    ::close (listener);
    struct stat now {};
    const auto utf8 = path.getFullPathName().toRawUTF8();

    if (::lstat (utf8, &now) == 0 && (uint64) now.st_dev == fileDevice && (uint64) now.st_ino == fileInode)
        ::unlink (utf8);
}

InstanceSocket::ListenResult InstanceSocket::listen()
{
    sockaddr_un address;

    if (! socketAddress (path, address))
        return { Listening::failed, "the socket path is too long: " + path.getFullPathName() };

    path.getParentDirectory().createDirectory();
    const PathLock lock (path);

    if (! lock.isHeld())
        return { Listening::failed, "can't lock " + path.getFullPathName() + ".lock: " + errorText (errno) };

    Descriptor s (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto bindIt = [&] { return ::bind (s.fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0; };

    if (s.fd < 0)
        return { Listening::failed, "can't create a socket: " + errorText (errno) };

    if (! bindIt())
    {
        if (errno != EADDRINUSE)
            return { Listening::failed, "can't bind " + path.getFullPathName() + ": " + errorText (errno) };

        int error = 0;
        Descriptor probe (connectTo (address, error));

        if (probe.fd >= 0)
            return { Listening::anotherWindowListens, {} };

        // Nobody answers: a socket left behind by a window that was killed.
        struct stat old {};
        const auto utf8 = path.getFullPathName().toRawUTF8();

        if (error != ECONNREFUSED || ::lstat (utf8, &old) != 0 || ! S_ISSOCK (old.st_mode))
            return { Listening::failed, path.getFullPathName() + " is in the way" };

        ::unlink (utf8);

        if (! bindIt())
            return { Listening::failed, "can't bind " + path.getFullPathName() + ": " + errorText (errno) };
    }

    struct stat created {};
    const auto utf8 = path.getFullPathName().toRawUTF8();
    ::chmod (utf8, S_IRUSR | S_IWUSR);

    if (::lstat (utf8, &created) != 0 || ::listen (s.fd, 8) != 0)
    {
        ::unlink (utf8);
        return { Listening::failed, "can't listen on " + path.getFullPathName() + ": " + errorText (errno) };
    }

    fileDevice = (uint64) created.st_dev;
    fileInode = (uint64) created.st_ino;
    listener = s.release();
    startThread();
    return { Listening::listening, {} };
}

void InstanceSocket::run()
{
    while (! threadShouldExit())
    {
        pollfd p { listener, POLLIN, 0 };

        if (::poll (&p, 1, pollIntervalMs) <= 0)
            continue;

        Descriptor connection (::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC));

        if (connection.fd >= 0)
            serve (connection.fd);
    }
}

void InstanceSocket::serve (int connection)
{
    // The socket file's mode keeps other users out already; this holds where it can't.
    if (! fromSameUser (connection))
        return;

    MemoryBlock request;
    StringArray paths;

    if (! readToEnd (connection, request, [this] { return threadShouldExit(); }) || ! decodeRequest (request, paths))
        return;

    const char answer = receiver (paths) ? taken : notTaken;
    writeAll (connection, &answer, 1);
}
