#include "ui/MessageBoxQuestions.h"
#include "EngineFakes.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include "engine/run/ZelvoFixedSettings.h"

using namespace fixtures;

namespace
{
// The window's own boxes, noting when a question comes. No message is pumped,
// so the box never appears: the question stays open as one left unanswered.
class WatchedBoxes : public MessageBoxQuestions
{
public:
    WaitableEvent asked;

    Answer confirmOverwrite (const File& target, Thread& asker) override
    {
        asked.signal();
        return MessageBoxQuestions::confirmOverwrite (target, asker);
    }
};
} // namespace

// A question still open when the owner goes away must not hold the shutdown.
TEST (MessageBoxQuestions, DestroyingTheWorkerEndsAPendingQuestion)
{
    TempFolder dir;
    writeWav (dir / "a.wav", tone (1, 1000, 8000));
    (dir / "a.flac").replaceWithText ("old");
    ZelvoFixedSettings settings;
    WatchedBoxes boxes;
    RecordedOutcomes outcomes;
    auto worker = std::make_unique<ZelvoWorkerThread> (&settings, boxes);
    worker->setJobListener (&outcomes);
    worker->addFile (dir / "a.wav");
    worker->startThread();
    ASSERT_TRUE (boxes.asked.wait (20000));

    const auto start = Time::getMillisecondCounter();
    worker.reset();
    EXPECT_LT (Time::getMillisecondCounter() - start, 2000u);
    EXPECT_EQ (String ("old"), (dir / "a.flac").loadFileAsString());
    EXPECT_EQ (StringArray ({ "a.wav skipped" }), outcomes.names());
}
