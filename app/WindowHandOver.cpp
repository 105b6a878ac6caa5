/*
 * Lets one thread wait while the message thread runs take on its behalf. handOver posts a call and
 * then sleeps on the condition variable. Both sides change State only under the shared mutex, so
 * either the call starts taking or the waiter withdraws, never both.
 */
#include "app/WindowHandOver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct WindowHandOver::Shared
{
    explicit Shared (Take t) : take (std::move (t)) {}

    const Take take;
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

namespace
{
// One hand-over: the socket's thread withdraws it only while it waits; once the
// message thread has begun to take the files, the answer is the window's.
enum class State { waiting, taking, taken, notTaken, withdrawn };
} // namespace

WindowHandOver::WindowHandOver (Take take) : shared (std::make_shared<Shared> (std::move (take))) {}

bool WindowHandOver::handOver (const StringArray& paths)
{
    auto state = std::make_shared<State> (State::waiting);   // under the shared mutex

    const bool posted = MessageManager::callAsync ([s = shared, state, paths]
    {
        {
            const std::lock_guard<std::mutex> lock (s->mutex);

            if (*state != State::waiting || s->closed)
                return;

            *state = State::taking;
        }

        // Runs without the mutex, so close() need not wait for the window to finish taking.
        const bool taken = s->take (paths);
        const std::lock_guard<std::mutex> lock (s->mutex);
        *state = taken ? State::taken : State::notTaken;
        s->changed.notify_all();
    });

    if (! posted)
        return false;

    std::unique_lock<std::mutex> lock (shared->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (takeWaitMs);

    for (;;)
    {
        // No deadline applies once taking has begun: a take that starts at 2900 ms and lasts 500
        // ms is still answered with its real result at 3400 ms.
        if (*state == State::taking)
        {
            shared->changed.wait (lock);
            continue;
        }

        if (*state != State::waiting || shared->closed || std::chrono::steady_clock::now() >= deadline)
            break;

        shared->changed.wait_until (lock, deadline);
    }

    // A posted call that runs after this finds the state changed and returns without taking the
    // files.
    if (*state == State::waiting)
        *state = State::withdrawn;

    return *state == State::taken;
}

void WindowHandOver::close()
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    shared->closed = true;
    shared->changed.notify_all();
}
