#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoRunner.h"

using namespace fixtures;

namespace
{
struct Pool
{
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    std::vector<int> indexes;   // as the listener got them

    struct IndexRecorder : ZelvoRunListener
    {
        Pool& owner;
        explicit IndexRecorder (Pool& o) : owner (o) {}
        void inputFinished (int index, const ZelvoJobOutcome& outcome) override
        {
            owner.indexes.push_back (index);
            owner.outcomes.inputFinished (index, outcome);
        }
    } recorder { *this };

    std::unique_ptr<ZelvoRunner> pool;

    void start (const TempFolder& dir, const StringArray& names, int jobs)
    {
        pool = std::make_unique<ZelvoRunner> (settings, questions, recorder, jobs);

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
    run ({ "flac", "-s", "-o", (dir / "dec.flac").getFullPathName(), (dir / "src.wav").getFullPathName() });
    run ({ "oggenc", "-Q", "-o", (dir / "dec.ogg").getFullPathName(), (dir / "src.wav").getFullPathName() });
}
} // namespace

// Several at a time, each exactly as alone: the same bytes as one at a time, and
// the outcomes in list order.
TEST (Runner, ParallelOutputsEqualSequentialOnesAndArriveInOrder)
{
    const StringArray inputs { "long.wav", "dec.flac", "short.wav", "dec.ogg", "src.wav" };
    const StringArray targets { "long.flac", "dec.wav", "short.flac", "src.flac" };
    TempFolder one, many;
    makeInputs (one);
    makeInputs (many);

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
    expectSameSamples (decodeFlac (many / "long.flac"), *readWav (many / "long.wav"), "long");

    const auto progress = parallel.pool->getProgress();
    EXPECT_EQ (5, progress.filesDone);
    EXPECT_EQ (5, progress.files);
    EXPECT_EQ (300000 + 100000 + 3000 + 100000 + 100000, progress.frames);
    EXPECT_EQ (progress.frames, progress.framesDone);
    EXPECT_EQ (1.0f, progress.share());
}

// An input that would write what an earlier one reads or writes waits for it,
// then meets the overwrite rule as it would one at a time.
TEST (Runner, InputsSharingATargetRunOneAfterAnother)
{
    struct Case
    {
        const char* name;
        StringArray inputs;
        ZelvoUserQuestions::Answer answer;
        StringArray outcomes, asked;
    };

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
        TempFolder dir;
        writeWav (dir / "x.wav", tone (2, 200000, 44100));
        run ({ "flac", "-s", "-o", (dir / "vc.flac").getFullPathName(), (dir / "x.wav").getFullPathName() });
        run ({ "oggenc", "-Q", "-o", (dir / "vc.ogg").getFullPathName(), (dir / "x.wav").getFullPathName() });

        Pool p;
        p.questions.answer = c.answer;
        p.run (dir, c.inputs, 4);

        EXPECT_EQ (c.outcomes, p.outcomes.names()) << c.name;
        EXPECT_EQ (c.asked, p.questions.asked()) << c.name;
    }
}

TEST (Runner, AStopEndsEveryRunningConversionWithinABlock)
{
    TempFolder dir;
    const auto source = noise (2, 2000000, 16, 44100);

    for (auto name : { "a.wav", "b.wav", "c.wav" })
        writeWav (dir / name, source);

    Pool p;
    p.settings.bufferSize = 1000;
    p.start (dir, { "a.wav", "b.wav", "c.wav" }, 2);

    // Both running conversions are under way once each has its hidden target.
    while (dir.folder.findChildFiles (File::findFiles, false, ".*").size() < 2)
        Thread::sleep (1);

    p.pool->stop();
    ASSERT_TRUE (p.pool->waitForEnd (5000));

    EXPECT_EQ (StringArray ({ "a.wav failed", "b.wav failed" }), p.outcomes.names()) << "c.wav never started";

    for (auto name : { "a.flac", "b.flac" })
    {
        EXPECT_TRUE (run ({ "flac", "-s", "-t", (dir / name).getFullPathName() })) << name << " is a complete file";
        EXPECT_LT (decodeFlac (dir / name).frames(), source.frames()) << name;
    }

    EXPECT_FALSE ((dir / "c.flac").exists());
}

// A FLAC file alone in a run of two threads hands the hash of its audio to the
// other: an intact file converts, one whose signature is one bit off fails.
TEST (Runner, ChecksAFlacsSignatureWithTheHashOnAnotherThread)
{
    TempFolder dir;
    writeWav (dir / "src.wav", noise (2, 200000, 16, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (dir / "good.flac").getFullPathName(), (dir / "src.wav").getFullPathName() }));
    MemoryBlock data;
    ASSERT_TRUE ((dir / "good.flac").loadFileAsData (data));
    static_cast<uint8*> (data.getData())[8 + 18 + 3] ^= 0x40;   // in STREAMINFO's MD5 signature
    ASSERT_TRUE ((dir / "bad.flac").replaceWithData (data.getData(), data.getSize()));

    for (auto [name, expected] : { std::pair { "good.flac", "good.flac converted" }, { "bad.flac", "bad.flac failed" } })
    {
        Pool p;
        p.run (dir, { name }, 2);
        EXPECT_EQ (StringArray ({ expected }), p.outcomes.names());
    }

    EXPECT_TRUE ((dir / "good.wav").exists());
    EXPECT_FALSE ((dir / "bad.wav").exists());
}

TEST (Runner, AVanishedInputWarnsAndNothingAfterItStarts)
{
    TempFolder dir;
    writeWav (dir / "a.wav", tone (1, 1000, 8000));
    writeWav (dir / "c.wav", tone (1, 1000, 8000));

    Pool p;
    p.run (dir, { "a.wav", "gone.wav", "c.wav" }, 3);

    EXPECT_EQ (StringArray ({ "a.wav converted", "gone.wav failed", "c.wav skipped" }), p.outcomes.names());
    EXPECT_EQ (StringArray ({ "Can't open input file: " + (dir / "gone.wav").getFullPathName() }), p.questions.warnings());
    EXPECT_FALSE ((dir / "c.flac").exists());
}

// However the inputs overlap, the log reads as one thread's: each input's lines
// as one block, in input order.
TEST (Runner, TheLogReadsAsOneThreadsWould)
{
    const StringArray inputs { "long.wav", "dec.flac", "short.wav", "dec.ogg", "src.wav" };
    TempFolder one, many;
    makeInputs (one);
    makeInputs (many);

    const auto logOf = [&inputs] (const TempFolder& dir, int jobs)
    {
        const LogCapture log;
        Pool p;
        p.run (dir, inputs, jobs);
        return log.snapshot().joinIntoString ("\n").replace (dir.folder.getFullPathName(), "DIR");
    };

    const auto sequential = logOf (one, 1);
    EXPECT_TRUE (sequential.contains ("DIR/short.wav\nconverting\n")) << sequential;
    EXPECT_EQ (sequential, logOf (many, 3));
}

// A question waits for the questions of the inputs before it, and the inputs
// that ask nothing go on meanwhile.
TEST (Runner, QuestionsComeInInputOrderWhileOtherInputsGoOn)
{
    struct GatedQuestions : ScriptedQuestions
    {
        WaitableEvent firstAsked, released;

        Answer confirmOverwrite (const File& target, Thread& asker) override
        {
            const bool first = asked().isEmpty();
            const auto given = ScriptedQuestions::confirmOverwrite (target, asker);

            if (first)
            {
                firstAsked.signal();
                released.wait (-1);
            }

            return given;
        }
    };

    TempFolder dir;

    for (auto name : { "a.wav", "b.wav", "c.wav" })
        writeWav (dir / name, tone (1, 20000, 8000));

    for (auto name : { "a.flac", "c.flac" })
        (dir / name).replaceWithText ("older");

    ZelvoFixedSettings settings;
    GatedQuestions questions;
    RecordedOutcomes outcomes;
    ZelvoRunner runner (settings, questions, outcomes, 2);

    for (auto name : { "a.wav", "b.wav", "c.wav" })
        runner.addFile (dir / name);

    ASSERT_TRUE (runner.start());
    ASSERT_TRUE (questions.firstAsked.wait (30000));

    // b.wav goes on while a.wav's question is open; c.wav's question waits for it.
    const auto deadline = Time::getMillisecondCounter() + 30000;

    while (! (dir / "b.flac").existsAsFile() && Time::getMillisecondCounter() < deadline)
        Thread::sleep (5);

    EXPECT_TRUE ((dir / "b.flac").existsAsFile());
    EXPECT_EQ (StringArray ({ "a.flac" }), questions.asked());

    questions.released.signal();
    ASSERT_TRUE (runner.waitForEnd (30000));
    EXPECT_EQ (StringArray ({ "a.flac", "c.flac" }), questions.asked());
    EXPECT_EQ (StringArray ({ "a.wav skipped", "b.wav converted", "c.wav skipped" }), outcomes.names());
}

// Every thread may wait with a question for an earlier input that could not start
// when they took theirs (its target was still being put in place): the earlier
// input then runs on one of them, and the run ends.
TEST (Runner, AnInputThatStartsLateRunsWhileEveryThreadWaitsForIt)
{
    TempFolder dir;
    writeWav (dir / "long.wav", noise (2, 400000, 16, 44100, 3));
    writeWav (dir / "x.wav", tone (1, 1000, 8000));
    writeWav (dir / "y.wav", tone (1, 1000, 8000));
    (dir / "y.flac").replaceWithText ("older");

    Pool p;
    p.start (dir, { "long.wav", "x.wav", "long.wav", "x.wav", "y.wav" }, 2);
    ASSERT_TRUE (p.pool->waitForEnd (30000)) << "the run hangs";

    EXPECT_EQ (StringArray ({ "long.wav converted", "x.wav converted", "long.wav skipped", "x.wav skipped", "y.wav skipped" }),
               p.outcomes.names());
    EXPECT_EQ (StringArray ({ "long.flac", "x.flac", "y.flac" }), p.questions.asked());
}

// Inputs before a vanished one all run, even one that waits for another's target.
TEST (Runner, AVanishedInputEndsTheRunOnlyAfterEveryInputBeforeIt)
{
    TempFolder dir;
    writeWav (dir / "s.wav", tone (1, 100000, 8000));
    writeWav (dir / "s.WAV", tone (2, 1000, 8000));
    writeWav (dir / "after.wav", tone (1, 1000, 8000));

    Pool p;
    p.questions.answer = ZelvoUserQuestions::yes;
    p.run (dir, { "s.wav", "s.WAV", "gone.wav", "after.wav" }, 2);

    EXPECT_EQ (StringArray ({ "s.wav converted", "s.WAV converted", "gone.wav failed", "after.wav skipped" }),
               p.outcomes.names());
    EXPECT_EQ (2, decodeFlac (dir / "s.flac").channels()) << "s.WAV, the later input, wrote it last";
    EXPECT_FALSE ((dir / "after.flac").exists());
}

// A library's exception fails the one input it came from; the run goes on and ends.
TEST (Runner, AnExceptionInAJobFailsThatInputAlone)
{
    struct ThrowingQuestions : ScriptedQuestions
    {
        Answer confirmOverwrite (const File&, Thread&) override  { throw std::bad_alloc(); }
    };

    TempFolder dir;
    writeWav (dir / "a.wav", tone (1, 1000, 8000));
    writeWav (dir / "b.wav", tone (1, 1000, 8000));
    (dir / "a.flac").replaceWithText ("older");

    ZelvoFixedSettings settings;
    ThrowingQuestions questions;
    RecordedOutcomes outcomes;
    ZelvoRunner runner (settings, questions, outcomes, 2);
    runner.addFile (dir / "a.wav");
    runner.addFile (dir / "b.wav");
    ASSERT_TRUE (runner.start());
    ASSERT_TRUE (runner.waitForEnd (30000));

    EXPECT_EQ (StringArray ({ "a.wav failed", "b.wav converted" }), outcomes.names());
    EXPECT_TRUE (outcomes.all()[0].reason.startsWith ("an error ended the conversion")) << outcomes.all()[0].reason;
    EXPECT_EQ (String ("older"), (dir / "a.flac").loadFileAsString());
}

// The run's threads are a fixed set, whatever the number of inputs.
TEST (Runner, ManyInputsRunOnTheGivenNumberOfThreads)
{
    struct ThreadsSeen : RecordedOutcomes
    {
        std::mutex mutex;
        std::set<Thread::ThreadID> ids;

        void inputProgressed (int, const InputProgress&) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ids.insert (Thread::getCurrentThreadId());
        }
    };

    TempFolder dir;
    StringArray inputs;

    for (int i = 0; i < 40; ++i)
    {
        inputs.add ("in" + String (i) + ".wav");
        writeWav (dir / inputs[i], tone (1, 2000, 8000));
    }

    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    ThreadsSeen listener;
    ZelvoRunner runner (settings, questions, listener, 2);

    for (auto& name : inputs)
        runner.addFile (dir / name);

    ASSERT_TRUE (runner.start());
    ASSERT_TRUE (runner.waitForEnd (60000));
    EXPECT_EQ (40, (int) listener.all().size());
    EXPECT_LE ((int) listener.ids.size(), 2);
}

// A folder becomes its inputs when it is added, before anything converts: a file that
// appears later, like an output of the run, is not taken. A folder with nothing to
// convert is one input, which ends as such.
TEST (Runner, WalksAFolderWhenAddedAndTellsOfOneWithNothingToConvert)
{
    TempFolder dir;
    const auto album = dir / "Album";
    const auto empty = dir / "Empty";
    ASSERT_TRUE (album.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (album.getChildFile (".git").createDirectory());
    ASSERT_TRUE (empty.createDirectory());
    writeWav (album.getChildFile ("b.wav"), tone (1, 1000, 8000));
    writeWav (album.getChildFile ("sub/a.wav"), tone (1, 1000, 8000));
    writeWav (album.getChildFile (".git/c.wav"), tone (1, 1000, 8000));
    empty.getChildFile ("notes.txt").replaceWithText ("text");

    Pool p;
    p.pool = std::make_unique<ZelvoRunner> (p.settings, p.questions, p.recorder, 2);
    EXPECT_EQ (Array<File> ({ album.getChildFile ("b.wav"), album.getChildFile ("sub/a.wav") }), p.pool->addFile (album));
    EXPECT_EQ (Array<File> ({ empty }), p.pool->addFile (empty));
    writeWav (album.getChildFile ("late.wav"), tone (1, 1000, 8000));
    ASSERT_TRUE (p.pool->start());
    ASSERT_TRUE (p.pool->waitForEnd (120000));

    const auto outcomes = p.outcomes.all();
    ASSERT_EQ (3u, outcomes.size());
    EXPECT_EQ (ZelvoJobOutcome::converted, outcomes[1].kind);
    EXPECT_EQ (ZelvoJobOutcome::nothingToConvert, outcomes[2].kind);
    EXPECT_EQ (String ("nothing to convert in Empty"), outcomes[2].reason);
    EXPECT_FALSE (album.getChildFile ("late.flac").exists());
    EXPECT_FALSE (album.getChildFile (".git/c.flac").exists());
}
