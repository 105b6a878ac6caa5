#include "app/WindowHandOver.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace
{
// What the window was handed, on the message thread.
struct Window
{
    std::vector<StringArray> taken;
    bool closing = false;

    WindowHandOver::Take take()
    {
        return [this] (const StringArray& paths)
        {
            if (closing)
                return false;

            taken.push_back (paths);
            return true;
        };
    }
};

std::future<bool> handOverOnItsOwnThread (WindowHandOver& handOver, const StringArray& paths)
{
    return std::async (std::launch::async, [&handOver, paths] { return handOver.handOver (paths); });
}
} // namespace

// "Taken" means the window has the files; a hand-over it never reached is
// withdrawn, so that the sender, which opens a window of its own, is the only
// one to convert them.
TEST (WindowHandOver, AnswersTakenOnlyOnceTheWindowHasTheFiles)
{
    Window window;
    WindowHandOver handOver (window.take());

    auto answer = handOverOnItsOwnThread (handOver, { "/m/a.wav" });
    EXPECT_EQ (std::future_status::timeout, answer.wait_for (std::chrono::milliseconds (300)))
        << "answered before the message thread took the files";
    pumpMessagesUntil ([&] { return answer.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
    EXPECT_TRUE (answer.get());
    ASSERT_EQ (1u, window.taken.size());
    EXPECT_EQ (StringArray ({ "/m/a.wav" }), window.taken[0]);

    // The message thread is busy for longer than the sender waits.
    auto late = handOverOnItsOwnThread (handOver, { "/m/late.wav" });
    EXPECT_FALSE (late.get());
    pumpPendingMessages();
    EXPECT_EQ (1u, window.taken.size()) << "a withdrawn hand-over was taken later";

    window.closing = true;
    auto refused = handOverOnItsOwnThread (handOver, { "/m/b.wav" });
    pumpMessagesUntil ([&] { return refused.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
    EXPECT_FALSE (refused.get());
}

// A quit does not wait out the sender's time for a hand-over the message thread
// will never reach.
TEST (WindowHandOver, AClosedHandOverAnswersAtOnce)
{
    Window window;
    WindowHandOver handOver (window.take());
    auto waiting = handOverOnItsOwnThread (handOver, { "/m/a.wav" });
    Thread::sleep (100);

    const auto closedAt = Time::getMillisecondCounter();
    handOver.close();
    EXPECT_FALSE (waiting.get());
    EXPECT_LT (Time::getMillisecondCounter() - closedAt, 500u);
    EXPECT_FALSE (handOverOnItsOwnThread (handOver, { "/m/b.wav" }).get());
    pumpPendingMessages();
    EXPECT_TRUE (window.taken.empty());
}
