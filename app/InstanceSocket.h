#pragma once

#include <juce_core/juce_core.h>

#include <functional>

using namespace juce;

// The local socket through which a start with files hands them to a Zelvo window that
// is already running for the same user ("Open With" in a file manager). The window
// listens; a later start sends its list and gets a one-byte answer, so it can tell a
// taken list from one that nobody took.
class InstanceSocket : private Thread
{
public:
    // $XDG_RUNTIME_DIR/zelvo.socket, or zelvo.socket beside the settings file when that
    // variable is unset.
    static File defaultPath (const File& settingsFile);

    enum class Delivery
    {
        delivered,  // a window took the list
        noWindow,   // nobody listens: no socket, or one left behind by a killed window
        refused,    // a window answered but did not take it (it is closing)
        failed      // anything else; `problem` says what
    };

    struct SendResult
    {
        Delivery delivery;
        String problem;
    };

    // Sends absolute paths, in order, and waits for the window's answer.
    static SendResult send (const File& socketPath, const StringArray& paths);

    // Called on the socket's thread with each list; returns whether it was taken,
    // once it is. The sender waits 5 s for the answer; a receiver that waits for
    // the window must give up before that, and at once when the window closes.
    using Receiver = std::function<bool (const StringArray& paths)>;

    enum class Listening
    {
        listening,
        anotherWindowListens,
        failed
    };

    struct ListenResult
    {
        Listening state;
        String problem;
    };

    InstanceSocket (const File& socketPath, Receiver receiver);
    // Stops listening and removes the socket file if it is still ours. A client
    // being read from is dropped: this takes at most a poll interval beyond what
    // the receiver takes.
    ~InstanceSocket() override;

    // Takes the socket path (replacing a stale socket) and starts answering.
    ListenResult listen();

private:
    void run() override;
    void serve (int connection);

    const File path;
    const Receiver receiver;
    int listener = -1;
    // The socket file as created, so that a later window's file is never removed.
    uint64 fileDevice = 0, fileInode = 0;

    JUCE_DECLARE_NON_COPYABLE (InstanceSocket)
};
