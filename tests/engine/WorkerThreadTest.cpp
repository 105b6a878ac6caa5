/*
 * Checks which inputs are taken and how their targets are named, then runs lists of inputs through
 * a real worker thread and compares what is left afterwards. The usual pattern is to fill a
 * temporary folder, script the fake questions, run the list, and then read the recorded outcomes,
 * the questions or warnings raised, and the names in the folder. Files and answers have to be in
 * place before the run, because the worker meets them on its own thread. The stop, the stuck
 * worker and the change messages are driven by callbacks and events, so those tests need no
 * guessed delays.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "TestMessages.h"
#include "engine/run/ZelvoInputJob.h"
#include "engine/run/ZelvoWorkerThread.h"

using namespace fixtures;

using Worker = FolderWorker;

TEST (Inputs, AudioAndZipAreTakenByExtensionWithoutRegardToCaseAndFoldersAsFolders)
{
    struct Case { const char* path; bool accepted; };
    // The last extension decides, and it needs its dot: "a.wav.txt" counts as txt, and "Songwav"
    // has no extension at all. Entries inside a ZIP follow a looser rule, where "mywav" does count
    // as WAV.
    const Case cases[] = {
        { "/m/a.wav", true }, { "/m/SONG.WAV", true }, { "/m/b.Flac", true }, { "/m/c.ogg", true },
        { "/m/ARCHIVE.ZIP", true }, { "/m/notes.txt", false }, { "/m/Songwav", false },
        { "/m/a.wav.txt", false }, { "/m/a.mp3", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (ZelvoInputJob::acceptsInput (File (c.path)), c.accepted) << c.path;

    // A folder, by what it is rather than its name.
    TempFolder dir;
    ASSERT_TRUE ((dir / "Album").createDirectory());
    EXPECT_TRUE (ZelvoInputJob::acceptsInput (dir / "Album"));
    // The extension test looks at the name alone, so "Album" passes acceptsInput just because it
    // exists as a folder.
    EXPECT_FALSE (ZelvoInputJob::hasInputExtension (dir / "Album"));
}

TEST (TargetNaming, ReplacesTheExtensionAndKeepsTheNamesCase)
{
    struct Case { const char* source; const char* format; const char* target; StreamConversion kind; };

    // The format applies to WAV sources only. FLAC and Ogg sources decode to .wav whatever the
    // format is, which is why x.ogg with "ogg" gives x.wav and not its own name again.
    for (auto [source, format, target, kind] : { Case { "/m/song.wav", "flac", "/m/song.flac", StreamConversion::wavToTarget },
                                                 Case { "/m/SONG.WAV", "flac", "/m/SONG.flac", StreamConversion::wavToTarget },
                                                 Case { "/m/a.b.wav", "ogg", "/m/a.b.ogg", StreamConversion::wavToTarget },
                                                 Case { "/m/x.Flac", "ogg", "/m/x.wav", StreamConversion::flacToWav },
                                                 Case { "/m/x.ogg", "ogg", "/m/x.wav", StreamConversion::oggToWav } })
    {
        File t;
        StreamConversion k;
        // An ASSERT, because k has no initial value: comparing it makes sense only once targetFor
        // has returned true and filled it in.
        ASSERT_TRUE (ZelvoInputJob::targetFor (File (source), format, t, k)) << source;
        EXPECT_EQ (File (target), t) << source;
        EXPECT_EQ (kind, k) << source;
    }

    File t;
    StreamConversion k;
    EXPECT_FALSE (ZelvoInputJob::targetFor (File ("/m/songwav"), "flac", t, k));
    EXPECT_FALSE (ZelvoInputJob::targetFor (File ("/m/notes.txt"), "flac", t, k));
}

TEST (JobLoop, ConvertsEachFileBesideItsSourceInOrder)
{
    Worker w ("ogg");
    writeWav (w.dir / "a.wav", tone (2, 5000, 44100));
    // Raw material for the two reference encoders below. It is not handed to the worker, and its
    // name differs from the inputs so that no target collides with it.
    writeWav (w.dir / "src.wav", tone (1, 5000, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (w.dir / "b.flac").getFullPathName(), (w.dir / "src.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (w.dir / "c.ogg").getFullPathName(), (w.dir / "src.wav").getFullPathName() }));

    w.runWith ({ "a.wav", "b.flac", "c.ogg" });

    EXPECT_EQ (StringArray ({ "a.wav converted", "b.flac converted", "c.ogg converted" }), w.outcomes.names());
    EXPECT_TRUE ((w.dir / "a.ogg").existsAsFile());
    // A missing or unreadable file gives an empty Pcm here, so the frame count fails the
    // comparison instead of an empty optional being read.
    EXPECT_EQ (5000, readWav (w.dir / "b.wav").value_or (Pcm()).frames());
    EXPECT_EQ (5000, readWav (w.dir / "c.wav").value_or (Pcm()).frames());   // decoded, never re-encoded
    EXPECT_EQ (1.0f, w.worker->getProgress());
    EXPECT_EQ (5000, w.worker->getLength());
    // The text before "::" is the archive's path when a ZIP is walked; for a plain file it is
    // empty.
    EXPECT_EQ ("::" + (w.dir / "c.ogg").getFullPathName(), w.worker->getStatusText());
}

TEST (JobLoop, AVanishedInputWarnsAndEndsTheRun)
{
    Worker w;
    writeWav (w.dir / "a.wav", tone (1, 1000, 8000));
    writeWav (w.dir / "c.wav", tone (1, 1000, 8000));

    w.runWith ({ "a.wav", "gone.wav", "c.wav" });

    EXPECT_EQ (StringArray ({ "Can't open input file: " + (w.dir / "gone.wav").getFullPathName() }), w.questions.warnings());
    EXPECT_TRUE ((w.dir / "a.flac").existsAsFile());
    EXPECT_FALSE ((w.dir / "c.flac").exists());
    // A missing input ends the whole run, unlike a skipped or declined one, after which the next
    // input is still converted.
    EXPECT_EQ (StringArray ({ "a.wav converted", "gone.wav failed", "c.wav skipped" }), w.outcomes.names())
        << "the inputs the run never reached are told too";
    EXPECT_EQ (String (ZelvoJobOutcome::notReachedBy ({}).reason), w.outcomes.all().back().reason);
}

TEST (JobLoop, AFolderNamedLikeAudioIsSkippedSilently)
{
    Worker w;
    (w.dir / "x.wav").createDirectory();
    writeWav (w.dir / "b.wav", tone (1, 1000, 8000));

    w.runWith ({ "x.wav", "b.wav" });

    EXPECT_TRUE (w.questions.warnings().isEmpty());
    // "Silently" means without a warning: the folder still gets an outcome of its own.
    EXPECT_EQ (StringArray ({ "x.wav skipped", "b.wav converted" }), w.outcomes.names());
    EXPECT_EQ (StringArray ({ "b.flac", "b.wav", "x.wav" }), w.dir.fileNames());
}

TEST (JobLoop, OverwriteAnswers)
{
    // For plain files Cancel acts as No for the one file asked about; it does not end the run.
    for (auto [answer, replaced] : { std::pair { ZelvoUserQuestions::yes, true },
                                     { ZelvoUserQuestions::no, false },
                                     { ZelvoUserQuestions::cancel, false } })
    {
        Worker w;
        writeWav (w.dir / "a.wav", noise (2, 3000, 16, 44100));
        // Has no target yet, so it raises no question, and the list of questions holds a.flac
        // alone.
        writeWav (w.dir / "b.wav", tone (1, 1000, 8000));
        (w.dir / "a.flac").replaceWithText ("old");
        w.questions.answer = answer;

        w.runWith ({ "a.wav", "b.wav" });

        EXPECT_EQ (StringArray ({ "a.flac" }), w.questions.asked());
        EXPECT_TRUE ((w.dir / "b.flac").existsAsFile()) << "the next file is processed";

        // flac -t decodes the whole file, so the text "old" could not pass it; success shows that
        // a real FLAC file took its place.
        if (replaced)
            EXPECT_TRUE (run ({ "flac", "-s", "-t", (w.dir / "a.flac").getFullPathName() }));
        else
            EXPECT_EQ (String ("old"), (w.dir / "a.flac").loadFileAsString());
    }
}

// A folder where the target would go is never replaced, even with "yes" to
// every question: the input is skipped without one.
TEST (JobLoop, AFolderWithTheTargetsNameIsNeverReplaced)
{
    Worker w;
    writeWav (w.dir / "a.wav", tone (1, 1000, 8000));
    writeWav (w.dir / "b.wav", tone (1, 1000, 8000));
    (w.dir / "a.flac").createDirectory();
    w.questions.answer = ZelvoUserQuestions::yes;

    w.runWith ({ "a.wav", "b.wav" });

    EXPECT_TRUE (w.questions.asked().isEmpty());
    EXPECT_EQ (StringArray ({ "a.wav skipped", "b.wav converted" }), w.outcomes.names());
    EXPECT_EQ (String ("a folder has the target's name"), w.outcomes.all()[0].reason);
    EXPECT_TRUE ((w.dir / "a.flac").isDirectory());
    EXPECT_EQ (StringArray ({ "a.flac", "a.wav", "b.flac", "b.wav" }), w.dir.fileNames());
}

// A worker held in a call that no stop reaches (the window's quit must not hang
// on it): its destructor waits a bounded time, then hands over to its owner.
TEST (JobLoop, DestroyingAStuckWorkerCallsItsHandlerAfterABoundedWait)
{
    // Answers only when released, deaf to the worker's exit request.
    struct DeafQuestions : ZelvoUserQuestions
    {
        WaitableEvent asked, released;
        // Waits without a limit and never looks at the thread's exit request, so only released can
        // end the call. The No it then returns keeps the older target.
        Answer confirmOverwrite (const File&, Thread&) override  { asked.signal(); released.wait (-1); return no; }
        void showWarning (const String&, Thread&) override {}
    } questions;

    TempFolder dir, settingsDir;
    const auto settings = settingsWith (settingsDir, values ({ { "defaultEncodeFormat", "flac" } }));
    // The a.flac written next is what makes the worker ask; without an existing target it would
    // never enter confirmOverwrite and never get stuck.
    writeWav (dir / "a.wav", tone (2, 1000, 44100));
    (dir / "a.flac").replaceWithText ("old");
    auto worker = std::make_unique<ZelvoWorkerThread> (settings.get(), questions);
    std::atomic<bool> handed { false };
    worker->setStuckHandler ([&]
    {
        handed = true;
        // Nothing else signals this event, so without it the worker's thread would stay in the
        // call for good.
        questions.released.signal();   // the owner's way out; the window ends the process here
    });
    worker->addFile (dir / "a.wav");
    ASSERT_TRUE (worker->startThread());
    // The worker must be inside the question before it is destroyed. Destroyed earlier, it could
    // notice the exit request and end normally, and the handler would not be needed.
    ASSERT_TRUE (questions.asked.wait (30000));

    worker.reset();

    EXPECT_TRUE (handed);
    EXPECT_EQ (String ("old"), (dir / "a.flac").loadFileAsString());
}

// "Yes" to the question, then Stop: the older, whole target stays, and the input
// that waited for it never starts.
TEST (JobLoop, AStopEndsTheConversionAndTheRunAndKeepsAnOlderTarget)
{
    Worker w;
    writeWav (w.dir / "a.wav", tone (2, 100000, 44100));
    // Differs from a.wav only in the case of its extension, so both map to a.flac and the second
    // has to wait for the first. This needs a file system that tells case apart.
    writeWav (w.dir / "a.WAV", tone (2, 1000, 44100));
    (w.dir / "a.flac").replaceWithText ("old");
    w.questions.answer = ZelvoUserQuestions::yes;
    // Stopping from within the question fixes the moment of the stop, whatever the machine's
    // speed.
    w.questions.whenAsked = [&w] { w.worker->signalThreadShouldExit(); };

    w.runWith ({ "a.wav", "a.WAV" });

    EXPECT_EQ (0.0f, w.worker->getProgress());
    // After a stop, the input that never started has no outcome at all, whereas a run ended by a
    // missing input reports the rest as skipped.
    EXPECT_EQ (StringArray ({ "a.wav failed" }), w.outcomes.names());
    EXPECT_EQ (String ("stopped; the older target was kept"), w.outcomes.all()[0].reason);
    EXPECT_EQ (String ("old"), (w.dir / "a.flac").loadFileAsString());
    // Names compare by character code, so "a.WAV" sorts before "a.flac": W comes before f.
    EXPECT_EQ (StringArray ({ "a.WAV", "a.flac", "a.wav" }), w.dir.fileNames());
}

// The window reads the values when its change callback runs on the message thread.
TEST (JobLoop, ChangeMessagesReachTheMessageThreadWithTheFinalValues)
{
    struct Listener : ChangeListener
    {
        ZelvoWorkerThread* worker = nullptr;
        int calls = 0;
        // Stays false once a single callback has arrived on another thread, so a later correct one
        // can't hide it.
        bool onMessageThread = true;
        float lastProgress = -1.0f;
        int64 lastPosition = -1;

        void changeListenerCallback (ChangeBroadcaster* source) override
        {
            EXPECT_EQ (worker, source);
            onMessageThread = onMessageThread && MessageManager::getInstance()->isThisTheMessageThread();
            lastProgress = worker->getProgress();
            lastPosition = worker->getPosition();
            ++calls;
        }
    } listener;

    // The listener is declared before the worker and so outlives it. With steps of 1000 and a file
    // of 10500 frames, the last position told is 10000, where the final 500 frames begin, while
    // the progress still reaches 1.
    Worker w ("flac", 1000);
    listener.worker = w.worker.get();
    w.worker->addChangeListener (&listener);
    writeWav (w.dir / "a.wav", tone (2, 10500, 44100));

    w.runWith ({ "a.wav" });
    // Change messages are delivered asynchronously, so the callbacks need the message loop to run.
    pumpMessagesUntil ([&] { return listener.lastPosition == 10000; });

    // JUCE may merge several pending change messages into one callback, so only a lower bound on
    // the count holds.
    EXPECT_GE (listener.calls, 1);
    EXPECT_TRUE (listener.onMessageThread);
    EXPECT_EQ (1.0f, listener.lastProgress);
    EXPECT_EQ (10000, listener.lastPosition);
    w.worker->removeChangeListener (&listener);
}

// The temporary name is ours and short: a source name of 249 bytes, whose
// target is a byte longer, converts, and the target keeps its full name.
TEST (LeftBehind, ALongSourceNameConverts)
{
    Worker w;
    // 245 bytes and ".wav" make 249, and ".flac" makes 250. With the usual limit of 255 bytes for
    // a name, a temporary name that added more than five bytes to the target's could not be
    // created.
    const auto stem = String::repeatedString ("n", 245);
    writeWav (w.dir / "short.wav", tone (1, 1000, 8000));   // the framework's own writing trips on the long name
    ASSERT_TRUE ((w.dir / "short.wav").moveFileTo (w.dir / (stem + ".wav")));

    w.runWith ({ stem + ".wav" });

    EXPECT_EQ (StringArray ({ stem + ".wav converted" }), w.outcomes.names()) << w.outcomes.all()[0].reason;
    EXPECT_TRUE ((w.dir / (stem + ".flac")).existsAsFile());
}
