/*
 * Runs the job pool on real files and checks what it writes, reports and asks. Pool ties a job
 * pool to scripted answers and to a recorder of outcomes; start queues the files and returns,
 * while run also waits for the end. The tests compare parallel with sequential output, let inputs
 * meet at one target, stop a run midway and take away an input. Expected outcomes follow the order
 * of the list, whichever thread is done first.
 */
#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoJobPool.h"

using namespace fixtures;

namespace
{
struct Pool
{
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    std::vector<int> indexes;   // as the listener got them

    // Notes the index, then hands the outcome on, so one call fills both lists. It holds a
    // reference to its Pool, which therefore must not be copied or moved.
    struct IndexRecorder : ZelvoWorkerThread::JobListener
    {
        Pool& owner;
        explicit IndexRecorder (Pool& o) : owner (o) {}
        void jobFinished (int index, const ZelvoJobOutcome& outcome) override
        {
            owner.indexes.push_back (index);
            owner.outcomes.jobFinished (index, outcome);
        }
    } recorder { *this };

    // Declared last, so it is destroyed first, while the recorder whose address it was given still
    // exists.
    std::unique_ptr<ZelvoJobPool> pool;

    // The listener is set before the start so that no outcome is missed. GoogleTest's ASSERT
    // macros need a function that returns void, and a failed one leaves only this helper.
    void start (const TempFolder& dir, const StringArray& names, int jobs)
    {
        pool = std::make_unique<ZelvoJobPool> (settings, questions, jobs);
        pool->setJobListener (&recorder);

        for (auto& n : names)
            pool->addFile (dir / n);

        ASSERT_TRUE (pool->start());
    }

    void run (const TempFolder& dir, const StringArray& names, int jobs)
    {
        start (dir, names, jobs);
        ASSERT_TRUE (pool->waitForEnd (120000));
    }
};

// Inputs of every kind, some long enough to overlap on several threads.
void makeInputs (const TempFolder& dir)
{
    writeWav (dir / "long.wav", noise (2, 300000, 16, 44100, 7));
    writeWav (dir / "short.wav", noise (1, 3000, 24, 48000, 8));
    writeWav (dir / "src.wav", tone (2, 100000, 44100));
    // Both dec files come from src.wav, so each adds another 100000 frames to the progress total.
    run ({ "flac", "-s", "-o", (dir / "dec.flac").getFullPathName(), (dir / "src.wav").getFullPathName() });
    run ({ "oggenc", "-Q", "-o", (dir / "dec.ogg").getFullPathName(), (dir / "src.wav").getFullPathName() });
}
} // namespace

// Several at a time, each exactly as alone: the same bytes as one at a time, and
// the outcomes in list order.
TEST (JobPool, ParallelOutputsEqualSequentialOnesAndArriveInOrder)
{
    // The longest input comes first and a short one third, so with three threads later jobs can be
    // done before the first; only then does the check on order mean something.
    const StringArray inputs { "long.wav", "dec.flac", "short.wav", "dec.ogg", "src.wav" };
    const StringArray targets { "long.flac", "dec.wav", "short.flac", "src.flac" };
    TempFolder one, many;
    makeInputs (one);
    makeInputs (many);

    // Each run has a folder of its own, or the second would find the first one's outputs as
    // existing targets.
    Pool sequential, parallel;
    sequential.run (one, inputs, 1);
    parallel.run (many, inputs, 3);

    const StringArray expected { "long.wav converted", "dec.flac converted", "short.wav converted",
                                 "dec.ogg skipped", "src.wav converted" };
    EXPECT_EQ (expected, sequential.outcomes.names());
    EXPECT_EQ (expected, parallel.outcomes.names());
    EXPECT_EQ ((std::vector<int> { 0, 1, 2, 3, 4 }), parallel.indexes);

    for (auto& t : targets)
    {
        MemoryBlock a, b;
        ASSERT_TRUE ((one / t).loadFileAsData (a)) << t;
        ASSERT_TRUE ((many / t).loadFileAsData (b)) << t;
        EXPECT_TRUE (a == b) << t;
    }

    // dec.flac and dec.ogg both write dec.wav: the later one came second and kept it.
    EXPECT_EQ (StringArray ({ "dec.wav" }), parallel.questions.asked());
    // Equal bytes show only that both runs agree; decoding one output and comparing it with its
    // source shows that the audio is right as well.
    expectSameSamples (decodeFlac (many / "long.flac"), *readWav (many / "long.wav"), "long");

    // The skipped dec.ogg counts as done, with its frames: 300000 + 100000 + 3000 + 100000 +
    // 100000 = 603000.
    const auto progress = parallel.pool->getProgress();
    EXPECT_EQ (5, progress.filesDone);
    EXPECT_EQ (5, progress.files);
    EXPECT_EQ (300000 + 100000 + 3000 + 100000 + 100000, progress.frames);
    EXPECT_EQ (progress.frames, progress.framesDone);
    EXPECT_EQ (1.0f, progress.share());
}

// An input that would write what an earlier one reads or writes waits for it,
// then meets the overwrite rule as it would one at a time.
TEST (JobPool, InputsSharingATargetRunOneAfterAnother)
{
    struct Case
    {
        const char* name;
        StringArray inputs;
        ZelvoUserQuestions::Answer answer;
        StringArray outcomes, asked;
    };

    // The first input of a pair finds no target in its way, so one question at most is asked. In
    // the third case x.flac does not exist until x.wav has been converted: a second job that did
    // not wait would find no input at all.
    const Case cases[] = {
        { "same target, kept", { "vc.flac", "vc.ogg" }, ZelvoUserQuestions::no,
          { "vc.flac converted", "vc.ogg skipped" }, { "vc.wav" } },
        { "same target, replaced", { "vc.flac", "vc.ogg" }, ZelvoUserQuestions::yes,
          { "vc.flac converted", "vc.ogg converted" }, { "vc.wav" } },
        { "reads the target of an earlier input", { "x.wav", "x.flac" }, ZelvoUserQuestions::no,
          { "x.wav converted", "x.flac skipped" }, { "x.wav" } },
    };

    for (auto& c : cases)
    {
        // A new folder for each case keeps an earlier case's vc.wav from raising the question too
        // soon.
        TempFolder dir;
        writeWav (dir / "x.wav", tone (2, 200000, 44100));
        run ({ "flac", "-s", "-o", (dir / "vc.flac").getFullPathName(), (dir / "x.wav").getFullPathName() });
        run ({ "oggenc", "-Q", "-o", (dir / "vc.ogg").getFullPathName(), (dir / "x.wav").getFullPathName() });

        Pool p;
        p.questions.answer = c.answer;
        // Four jobs for two inputs: a lack of threads can't be what makes the second one wait.
        p.run (dir, c.inputs, 4);

        EXPECT_EQ (c.outcomes, p.outcomes.names()) << c.name;
        EXPECT_EQ (c.asked, p.questions.asked()) << c.name;
    }
}

TEST (JobPool, AStopEndsEveryRunningConversionWithinABlock)
{
    TempFolder dir;
    // Two million frames, about 45 seconds of sound, leave time for the stop to land inside the
    // conversion, as the check for fewer frames below needs.
    const auto source = noise (2, 2000000, 16, 44100);

    for (auto name : { "a.wav", "b.wav", "c.wav" })
        writeWav (dir / name, source);

    Pool p;
    p.settings.bufferSize = 1000;
    p.start (dir, { "a.wav", "b.wav", "c.wav" }, 2);

    // Both running conversions are under way once each has its hidden target.
    while (dir.folder.findChildFiles (File::findFiles, false, ".*").size() < 2)
        Thread::sleep (1);

    // Stopping before both hidden files are there could catch b.wav before it began, and the
    // expected outcomes would not hold.
    p.pool->stop();
    ASSERT_TRUE (p.pool->waitForEnd (5000));

    EXPECT_EQ (StringArray ({ "a.wav failed", "b.wav failed" }), p.outcomes.names()) << "c.wav never started";

    for (auto name : { "a.flac", "b.flac" })
    {
        // The stopped job counts as failed, yet its target must pass flac's own test and hold less
        // than the source.
        EXPECT_TRUE (run ({ "flac", "-s", "-t", (dir / name).getFullPathName() })) << name << " is a complete file";
        EXPECT_LT (decodeFlac (dir / name).frames(), source.frames()) << name;
    }

    EXPECT_FALSE ((dir / "c.flac").exists());
}

TEST (JobPool, AVanishedInputWarnsAndNothingAfterItStarts)
{
    TempFolder dir;
    writeWav (dir / "a.wav", tone (1, 1000, 8000));
    writeWav (dir / "c.wav", tone (1, 1000, 8000));

    Pool p;
    // With three jobs there is a thread free for c.wav, so only the failure of gone.wav can hold
    // it back.
    p.run (dir, { "a.wav", "gone.wav", "c.wav" }, 3);

    EXPECT_EQ (StringArray ({ "a.wav converted", "gone.wav failed" }), p.outcomes.names());
    EXPECT_EQ (StringArray ({ "Can't open input file: " + (dir / "gone.wav").getFullPathName() }), p.questions.warnings());
    EXPECT_FALSE ((dir / "c.flac").exists());
}
