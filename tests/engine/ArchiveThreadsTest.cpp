// An archive's entries on every thread of the run: the extraction folder, the
// output archive and the log must be those of one thread.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoRunner.h"

using namespace fixtures;

namespace
{
// Whether two ZIP archives are byte for byte the same once every time of day in
// their headers (DOS times, extended timestamps) is masked.
const char* const sameButForTimes = R"(
import hashlib, struct, sys, zipfile
def masked(path):
    data = bytearray(open(path, 'rb').read())
    z = zipfile.ZipFile(path)
    def mask_extra(start, length):
        p = start
        while p + 4 <= start + length:
            tag, size = struct.unpack_from('<HH', data, p)
            if tag == 0x5455:
                data[p + 5:p + 4 + size] = bytes(size - 1)
            p += 4 + size
    for info in z.infolist():
        h = info.header_offset
        data[h + 10:h + 14] = bytes(4)
        n, e = struct.unpack_from('<HH', data, h + 26)
        mask_extra(h + 30 + n, e)
    p = z.start_dir
    for info in z.infolist():
        data[p + 12:p + 16] = bytes(4)
        n, e, c = struct.unpack_from('<HHH', data, p + 28)
        mask_extra(p + 46 + n, e)
        p += 46 + n + e + c
    return bytes(data)
sys.exit(0 if masked(sys.argv[1]) == masked(sys.argv[2]) else 1)
)";

// Every file under the folder, relative to it, with the digest of its bytes.
StringArray contentsOf (const File& folder)
{
    StringArray lines;

    for (auto& f : folder.findChildFiles (File::findFiles, true, "*", File::FollowSymlinks::no))
        lines.add (f.getRelativePathFrom (folder) + " " + sha256Of (f));

    lines.sort (false);
    return lines;
}

// An album with outputs that collide: the same file name in two folders, x.flac
// and x.ogg that both become x.wav, a file at the top that meets a flattened name;
// entries long enough to overlap on several threads.
void makeAlbum (const TempFolder& dir)
{
    TempFolder sources;
    writeWav (sources / "long.wav", noise (2, 200000, 16, 44100, 3));
    writeWav (sources / "cd1.wav", noise (1, 60000, 24, 48000, 4));
    writeWav (sources / "cd2.wav", tone (2, 50000, 44100));
    writeWav (sources / "x.wav", noise (2, 150000, 16, 44100, 5));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (sources / "x.flac").getFullPathName(), (sources / "x.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (sources / "x.ogg").getFullPathName(), (sources / "cd2.wav").getFullPathName() }));
    writeZip (dir / "album.zip", { entryFromFile ("long.wav", sources / "long.wav"),
                                   entryFromFile ("CD1/01.wav", sources / "cd1.wav"),
                                   entryFromFile ("CD2/01.wav", sources / "cd2.wav"),
                                   entry ("CD1/notes.txt", "first disc"), entry ("notes.txt", "the album"),
                                   entryFromFile ("x.flac", sources / "x.flac"), entryFromFile ("x.ogg", sources / "x.ogg"),
                                   entry ("cover.bin", String::repeatedString ("cover ", 30000)),
                                   entry ("CD2/notes.txt", "second disc") });
    writeWav (dir / "after.wav", tone (1, 4000, 8000));
}

struct ArchiveRun
{
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    String log;

    ArchiveRun (const TempFolder& dir, const StringArray& inputs, int threads, ZelvoRunListener* listener = nullptr)
    {
        questions.answer = ZelvoUserQuestions::yes;
        const LogCapture capture;

        {
            ZelvoRunner runner (settings, questions, listener != nullptr ? *listener : outcomes, threads);

            for (auto& name : inputs)
                runner.addFile (dir / name);

            EXPECT_TRUE (runner.start());
            EXPECT_TRUE (runner.waitForEnd (120000));
        }

        log = capture.snapshot().joinIntoString ("\n").replace (dir.folder.getFullPathName(), "DIR");
    }
};
} // namespace

// The same folder, output archive, questions, outcomes and log at every number of
// threads. x.ogg meets x.wav only once x.flac has written it, and is asked about it.
TEST (ArchiveThreads, OutputsAndLogAreThoseOfOneThread)
{
    TempFolder one;
    makeAlbum (one);
    const ArchiveRun single (one, { "album.zip", "after.wav" }, 1);

    EXPECT_EQ (StringArray ({ "album.zip converted", "after.wav converted" }), single.outcomes.names());
    EXPECT_EQ (StringArray ({ "x.wav" }), single.questions.asked());
    EXPECT_EQ (9, zipListing (one / "album.zelvo.zip").size());
    EXPECT_TRUE (single.log.contains ("end one loop run\nzip: DIR/album.zip\nDIR/after.wav\nconverting\n")) << single.log;

    for (int threads : { 2, 3 })
    {
        TempFolder many;
        makeAlbum (many);
        const ArchiveRun parallel (many, { "album.zip", "after.wav" }, threads);

        EXPECT_EQ (single.outcomes.names(), parallel.outcomes.names()) << threads;
        EXPECT_EQ (single.questions.asked(), parallel.questions.asked()) << threads;
        EXPECT_EQ (contentsOf (one / "album"), contentsOf (many / "album")) << threads;
        EXPECT_TRUE (run ({ "python3", "-c", sameButForTimes, (one / "album.zelvo.zip").getFullPathName(),
                            (many / "album.zelvo.zip").getFullPathName() }))
            << threads << " threads: the output archives differ";
        EXPECT_EQ (single.log, parallel.log) << threads;
    }
}

// Entries overlap: the first to report a block waits for another thread to
// report one before it goes on (a bounded wait, so that entries one after
// another fail here rather than hang).
TEST (ArchiveThreads, EntriesOfOneArchiveRunAtOnce)
{
    struct Gate : RecordedOutcomes
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<Thread::ThreadID> threads;
        bool waited = false, met = false;

        void inputProgressed (int, const InputProgress&) override
        {
            std::unique_lock<std::mutex> lock (mutex);
            threads.insert (Thread::getCurrentThreadId());
            changed.notify_all();

            if (std::exchange (waited, true))
                return;

            met = changed.wait_for (lock, std::chrono::seconds (10), [this] { return threads.size() >= 2; });
        }
    };

    TempFolder dir;
    writeWav (dir / "a.wav", noise (2, 100000, 16, 44100, 1));
    writeZip (dir / "album.zip", { entryFromFile ("1.wav", dir / "a.wav"), entryFromFile ("2.wav", dir / "a.wav") });

    Gate gate;
    const ArchiveRun r (dir, { "album.zip" }, 2, &gate);

    EXPECT_TRUE (gate.met) << "the second entry never started while the first ran";
    EXPECT_EQ (StringArray ({ "album.zip converted" }), gate.names());
    EXPECT_EQ (100000, decodeFlac (dir / "album/2.flac").frames());
}

// Holds the first block reported, on whichever thread converts it, until `until`
// holds or the bound passes. With `eachThread`, every thread is held at its own
// first block, so that no entry ends meanwhile, whichever entries the threads took.
struct FirstBlockGate : RecordedOutcomes
{
    std::function<bool()> until;
    int boundMs = 20000;
    bool eachThread = false;
    std::atomic<bool> met { false };

    void inputProgressed (int, const InputProgress&) override
    {
        if (! holdsThisThread())
            return;

        const auto deadline = Time::getMillisecondCounter() + (uint32) boundMs;

        while (! met && Time::getMillisecondCounter() < deadline)
        {
            met = met || until();
            Thread::sleep (5);
        }
    }

private:
    bool holdsThisThread()
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (! eachThread)
            return ! std::exchange (heldOne, true);

        return held.insert (std::this_thread::get_id()).second;
    }

    std::mutex mutex;
    bool heldOne = false;
    std::set<std::thread::id> held;   // with `eachThread`
};

int subfoldersOf (const File& folder)
{
    return folder.getNumberOfChildFiles (File::findDirectories);
}

// Small entries behind a long one are written while it converts, which only
// happens when the walk has them all in flight.
TEST (ArchiveThreads, SmallEntriesAreWrittenWhileALongOneConverts)
{
    TempFolder dir;
    writeWav (dir / "long.wav", noise (2, 100000, 16, 44100, 7));
    std::vector<TestEntry> entries { entryFromFile ("long.wav", dir / "long.wav") };

    for (int i = 0; i < 8; ++i)
        entries.push_back (entry ("notes/" + std::to_string (i) + ".txt", "note " + String (i)));

    writeZip (dir / "album.zip", entries);

    FirstBlockGate gate;
    gate.until = [notes = dir / "album/notes"] { return notes.getNumberOfChildFiles (File::findFiles) == 8; };
    const ArchiveRun r (dir, { "album.zip" }, 2, &gate);

    EXPECT_TRUE (gate.met) << "the small entries waited for the long one";
    EXPECT_EQ (StringArray ({ "album.zip converted" }), gate.names());
    EXPECT_EQ (9, zipListing (dir / "album.zelvo.zip").size());
}

// Entries whose packing may fill the writer's memory are in flight two per thread
// at most, however many small ones would fit: each is placed (its folder made)
// only once there is room for it.
TEST (ArchiveThreads, LongEntriesAreInFlightTwoPerThread)
{
    TempFolder dir;
    writeWav (dir / "long.wav", noise (2, 100000, 16, 44100, 8));
    std::vector<TestEntry> entries;

    for (int i = 0; i < 8; ++i)
        entries.push_back (entryFromFile ("cd" + std::to_string (i) + "/long.wav", dir / "long.wav"));

    writeZip (dir / "album.zip", entries);

    FirstBlockGate gate;
    const auto album = dir / "album";
    gate.until = [album] { return subfoldersOf (album) > 4; };
    gate.boundMs = 1000;
    gate.eachThread = true;
    const ArchiveRun r (dir, { "album.zip" }, 2, &gate);

    EXPECT_FALSE (gate.met) << "more than four long entries were placed at once";
    EXPECT_EQ (8, subfoldersOf (album));
}

// A stop while several entries convert ends each within a block and the run at
// once: every output left is a complete file, and nothing temporary is left.
TEST (ArchiveThreads, AStopEndsEveryEntryUnderWay)
{
    TempFolder dir;
    writeWav (dir / "long.wav", noise (2, 1500000, 16, 44100, 2));
    writeZip (dir / "album.zip", { entryFromFile ("1.wav", dir / "long.wav"), entryFromFile ("2.wav", dir / "long.wav"),
                                   entryFromFile ("3.wav", dir / "long.wav"), entryFromFile ("4.wav", dir / "long.wav") });

    ZelvoFixedSettings settings;
    settings.bufferSize = 1000;
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    ZelvoRunner runner (settings, questions, outcomes, 3);
    runner.addFile (dir / "album.zip");
    ASSERT_TRUE (runner.start());

    // Three entries are under way once each has its hidden target.
    const auto album = dir / "album";
    const auto deadline = Time::getMillisecondCounter() + 60000;

    while (album.findChildFiles (File::findFiles, false, ".*").size() < 3 && Time::getMillisecondCounter() < deadline)
        Thread::sleep (1);

    ASSERT_EQ (3, album.findChildFiles (File::findFiles, false, ".*").size());
    runner.stop();
    ASSERT_TRUE (runner.waitForEnd (5000));

    ASSERT_EQ (1u, outcomes.all().size());
    EXPECT_EQ (ZelvoJobOutcome::stopped, outcomes.all()[0].kind);

    for (auto& f : album.findChildFiles (File::findFiles, false, "*"))
    {
        EXPECT_FALSE (ZelvoOutputFile::isTemporaryName (f.getFileName())) << f.getFileName();
        EXPECT_TRUE (run ({ "flac", "-s", "-t", f.getFullPathName() })) << f.getFileName() << " is a complete file";
        EXPECT_LT (decodeFlac (f).frames(), 1500000) << f.getFileName();
    }
}

// An exception on the walk's thread while entries are in flight fails the archive
// with a reason once they have ended; the run goes on and ends.
TEST (ArchiveThreads, AnExceptionInTheWalkWaitsForItsEntriesAndFailsTheArchiveAlone)
{
    struct ThrowingQuestions : ScriptedQuestions
    {
        Answer confirmOverwrite (const File&, Thread&) override  { throw std::runtime_error ("no answer"); }
    };

    TempFolder dir;
    writeWav (dir / "long.wav", noise (2, 300000, 16, 44100, 6));
    writeZip (dir / "album.zip", { entryFromFile ("1.wav", dir / "long.wav"), entryFromFile ("2.wav", dir / "long.wav"),
                                   entry ("3.txt", "three") });
    (dir / "album").createDirectory();
    (dir / "album/3.txt").replaceWithText ("older");
    writeWav (dir / "after.wav", tone (1, 1000, 8000));

    ZelvoFixedSettings settings;
    ThrowingQuestions questions;
    RecordedOutcomes outcomes;
    ZelvoRunner runner (settings, questions, outcomes, 3);
    runner.addFile (dir / "album.zip");
    runner.addFile (dir / "after.wav");
    ASSERT_TRUE (runner.start());
    ASSERT_TRUE (runner.waitForEnd (60000));

    EXPECT_EQ (StringArray ({ "album.zip failed", "after.wav converted" }), outcomes.names());
    EXPECT_EQ (String ("an error ended the conversion: no answer"), outcomes.all()[0].reason);
    EXPECT_EQ (String ("older"), (dir / "album/3.txt").loadFileAsString());

    for (auto& f : (dir / "album").findChildFiles (File::findFiles, false, "*"))
        EXPECT_FALSE (ZelvoOutputFile::isTemporaryName (f.getFileName())) << f.getFileName();
}

// The earliest unfinished input's lines reach the log as they come: the archive's
// first lines are there while its walk still waits for an answer.
TEST (ArchiveThreads, TheFirstInputsLinesAreLoggedBeforeItEnds)
{
    TempFolder dir;
    writeZip (dir / "album.zip", { entry ("a.txt", "new"), entry ("b.txt", "b") });
    (dir / "album").createDirectory();
    (dir / "album/b.txt").replaceWithText ("older");

    StringArray atQuestion;
    const LogCapture log;
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    questions.whenAsked = [&] { atQuestion = log.snapshot(); };
    RecordedOutcomes outcomes;
    ZelvoRunner runner (settings, questions, outcomes, 2);
    runner.addFile (dir / "album.zip");
    ASSERT_TRUE (runner.start());
    ASSERT_TRUE (runner.waitForEnd (60000));

    EXPECT_TRUE (atQuestion.contains ((dir / "album.zip").getFullPathName())) << atQuestion.joinIntoString ("|");
    EXPECT_TRUE (atQuestion.contains ("zip2any()")) << atQuestion.joinIntoString ("|");
}

// The walk ends, by an exception or a stop, while an entry it handed to another
// thread is under way, and only then does that entry read the archive again (for
// its tags): the entry still reads it, and ends as the run reports the archive,
// leaving only complete files.
TEST (ArchiveThreads, AnEntryReadsTheArchiveAfterItsWalkHasEnded)
{
    // Holds the entry's thread where it is about to read the entry again for its
    // tags, until the walk's thread has begun to end the walk, and a while more.
    struct HeldTagRead : ZelvoFixedSettings
    {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        mutable bool entryHeld = false, walkEnding = false;

        bool getKeepTags() const override
        {
            std::unique_lock<std::mutex> lock (mutex);
            entryHeld = true;
            changed.notify_all();
            changed.wait_for (lock, std::chrono::seconds (20), [this] { return walkEnding; });
            lock.unlock();
            // Ample for the walk to unwind and let go of what it holds.
            Thread::sleep (300);
            return true;
        }

        void endWalkOnceTheEntryIsHeld()
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait_for (lock, std::chrono::seconds (20), [this] { return entryHeld; });
            walkEnding = true;
            changed.notify_all();
        }
    };

    struct EndingQuestions : ScriptedQuestions
    {
        HeldTagRead& settings;
        std::function<Answer()> endWalk;

        explicit EndingQuestions (HeldTagRead& s) : settings (s) {}

        Answer confirmOverwrite (const File&, Thread&) override
        {
            settings.endWalkOnceTheEntryIsHeld();
            return endWalk();
        }
    };

    for (const bool throws : { true, false })
    {
        TempFolder dir;
        writeWav (dir / "long.wav", noise (2, 100000, 16, 44100, 9));
        writeZip (dir / "album.zip", { entryFromFile ("1.wav", dir / "long.wav"), entry ("2.txt", "two") });
        (dir / "album").createDirectory();
        (dir / "album/2.txt").replaceWithText ("older");

        HeldTagRead settings;
        EndingQuestions questions (settings);
        RecordedOutcomes outcomes;
        ZelvoRunner runner (settings, questions, outcomes, 2);
        questions.endWalk = [&runner, throws]
        {
            if (throws)
                throw std::runtime_error ("no answer");

            runner.stop();
            return ZelvoUserQuestions::yes;
        };
        runner.addFile (dir / "album.zip");
        ASSERT_TRUE (runner.start());
        ASSERT_TRUE (runner.waitForEnd (60000));

        ASSERT_TRUE (settings.walkEnding) << throws << ": the entry was never under way while the walk asked";
        ASSERT_EQ (1u, outcomes.all().size());
        EXPECT_EQ (throws ? ZelvoJobOutcome::failed : ZelvoJobOutcome::stopped, outcomes.all()[0].kind) << throws;

        if (throws)
        {
            EXPECT_EQ (100000, decodeFlac (dir / "album/1.flac").frames());
        }

        for (auto& f : (dir / "album").findChildFiles (File::findFiles, false, "*.flac"))
            EXPECT_TRUE (run ({ "flac", "-s", "-t", f.getFullPathName() })) << throws << " " << f.getFileName();

        for (auto& f : (dir / "album").findChildFiles (File::findFiles, false, "*"))
            EXPECT_FALSE (ZelvoOutputFile::isTemporaryName (f.getFileName())) << throws << " " << f.getFileName();
    }
}
