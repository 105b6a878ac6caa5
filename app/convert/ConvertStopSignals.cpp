#include "app/convert/ConvertStopSignals.h"

#include "engine/files/ZelvoOutputFile.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset (&set);

    for (auto s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        sigaddset (&set, s);

    return set;
}

// A pipe whose reader has gone reports an error on its writing end; a terminal,
// a file or /dev/null never do.
bool outputClosed (const pollfd& output)
{
    return (output.revents & (POLLERR | POLLHUP)) != 0;
}
} // namespace

ConvertStopSignals::ConvertStopSignals()
{
    const auto set = stopSignals();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

void ConvertStopSignals::start (std::function<void (int)> stopRun)
{
    std::thread ([stopRun = std::move (stopRun)]
    {
        const auto set = stopSignals();
        const int signals = ::signalfd (-1, &set, SFD_CLOEXEC);
        bool stopped = false;
        // Only until the output is found closed, or is no descriptor at all.
        int output = STDOUT_FILENO;

        for (;;)
        {
            pollfd watched[] = { { signals, POLLIN, 0 }, { output, 0, 0 } };

            if (::poll (watched, output >= 0 ? 2 : 1, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;   // no stop can reach the run any more; the signals stay blocked
            }

            if (output >= 0 && (watched[1].revents & POLLNVAL) != 0)
                output = -1;

            if (output >= 0 && outputClosed (watched[1]))
            {
                output = -1;

                if (! stopped)
                {
                    stopped = true;
                    stopRun (SIGPIPE);
                }
            }

            signalfd_siginfo info {};

            if ((watched[0].revents & POLLIN) == 0 || ::read (signals, &info, sizeof (info)) != (ssize_t) sizeof (info))
                continue;

            const auto signal = (int) info.ssi_signo;

            if (stopped)
                endNow (signal);

            stopped = true;
            stopRun (signal);
        }
    }).detach();
}

void ConvertStopSignals::endNow (int signal)
{
    ZelvoOutputFile::removeAllAndHold();

    // Ending by the signal itself tells a calling shell or script what happened.
    std::signal (signal, SIG_DFL);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signal);
    pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
    ::raise (signal);
    ::_exit (128 + signal);
}
