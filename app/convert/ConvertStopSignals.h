#pragma once

#include <functional>

// What ends zelvo-convert from outside: SIGINT, SIGTERM, SIGHUP, and its standard
// output closing (SIGPIPE, or a poll that finds the reader gone). The first of
// them stops the run; a second signal ends the program at once, by that signal,
// taking its temporary files with it.
//
// The signals are taken by a thread of their own through a signalfd, not by a
// handler: the stop takes locks and calls code no handler may call. A worker
// stuck in a system call holds nothing the second signal waits for.
class ConvertStopSignals
{
public:
    // Blocks the signals in the calling thread, and so in every thread it starts
    // later: construct it before any other thread. A write to a closed standard
    // output then fails with EPIPE instead of ending the program.
    ConvertStopSignals();

    // Starts watching; `stopRun` is called once, on the watching thread, with the
    // number of the signal that asked (SIGPIPE for a closed output).
    void start (std::function<void (int signal)> stopRun);

private:
    [[noreturn]] static void endNow (int signal);
};
