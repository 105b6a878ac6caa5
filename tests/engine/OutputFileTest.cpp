#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoRunner.h"
#include "engine/run/ZelvoWorkerThread.h"

using namespace fixtures;

namespace
{
const auto allowed = ZelvoOutputFile::Replace::allowed;
const auto refused = ZelvoOutputFile::Replace::refused;

bool writeText (ZelvoOutputFile& file, const char* text)
{
    return file.write (text, std::strlen (text));
}

struct stat statOf (const File& f)
{
    struct stat st {};
    ::lstat (f.getFullPathName().toRawUTF8(), &st);
    return st;
}
} // namespace

//==============================================================================
// The file's own life: committed, it holds what was written under the target's
// name; never committed, the folder is as it was; a write that failed is never
// put in place, and its reason names the target and the system's error.
TEST (OutputFile, CommitsWholeFilesAndLeavesNothingElse)
{
    TempFolder dir;
    (dir / "kept.txt").replaceWithText ("older");
    {
        ZelvoOutputFile file (dir / "new.txt");
        ASSERT_TRUE (file.isOpen()) << file.getError();
        EXPECT_TRUE (writeText (file, "whole"));
        EXPECT_TRUE (file.setPosition (0));
        EXPECT_TRUE (writeText (file, "W"));
        EXPECT_EQ (ZelvoOutputFile::Commit::placed, file.commit (refused)) << file.getError();
    }
    {
        ZelvoOutputFile file (dir / "kept.txt");
        EXPECT_TRUE (writeText (file, "never committed"));
        EXPECT_EQ (3, dir.fileNames().size()) << "the temporary stands beside the target";
    }
    {
        ZelvoOutputFile file (dir / "kept.txt");
        const HeapBlock<char> block (100000, true);
        rlimit old {};
        getrlimit (RLIMIT_FSIZE, &old);
        const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 50000;
        setrlimit (RLIMIT_FSIZE, &small);
        const bool written = file.write (block, 100000);
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);

        EXPECT_FALSE (written);
        EXPECT_EQ (ZelvoOutputFile::Commit::failed, file.commit (allowed));
        EXPECT_EQ ("can't write the output " + (dir / "kept.txt").getFullPathName() + ": File too large", file.getError());
    }

    EXPECT_EQ (String ("Whole"), (dir / "new.txt").loadFileAsString());
    EXPECT_EQ (String ("older"), (dir / "kept.txt").loadFileAsString());
    EXPECT_EQ (StringArray ({ "kept.txt", "new.txt" }), dir.fileNames());
}

// With overwriting off the rename itself refuses: a target that another
// process made after we looked stays, and the file goes.
TEST (OutputFile, ARefusedReplaceKeepsATargetMadeMeanwhile)
{
    TempFolder dir;
    {
        ZelvoOutputFile file (dir / "out.flac");
        EXPECT_TRUE (writeText (file, "ours"));
        (dir / "out.flac").replaceWithText ("theirs");
        EXPECT_EQ (ZelvoOutputFile::Commit::targetExists, file.commit (refused));
    }

    EXPECT_EQ (String ("theirs"), (dir / "out.flac").loadFileAsString());
    EXPECT_EQ (StringArray ({ "out.flac" }), dir.fileNames());
}

namespace
{
// Makes the target as soon as its input's first block is converted, as another
// process would that writes the same name meanwhile.
class TargetAppears : public RecordedOutcomes
{
public:
    File target;

    void inputProgressed (int, const InputProgress&) override
    {
        if (! target.exists())
            target.replaceWithText ("made meanwhile");
    }
};
} // namespace

TEST (OutputFile, ATargetMadeDuringTheConversionIsSkippedAsExisting)
{
    TempFolder dir;
    writeWav (dir / "a.wav", tone (2, 200000, 44100));
    ZelvoFixedSettings settings;
    ScriptedQuestions questions;
    TargetAppears listener;
    listener.target = dir / "a.flac";
    ZelvoRunner runner (settings, questions, listener, 1);
    runner.addFile (dir / "a.wav");

    ASSERT_TRUE (runner.start());
    ASSERT_TRUE (runner.waitForEnd (60000));

    ASSERT_EQ (1u, listener.all().size());
    EXPECT_EQ (ZelvoJobOutcome::targetExists, listener.all()[0].kind) << listener.all()[0].reason;
    EXPECT_EQ (String ("made meanwhile"), listener.target.loadFileAsString());
    EXPECT_EQ (StringArray ({ "a.flac", "a.wav" }), dir.fileNames());
}

//==============================================================================
// A replaced target keeps its permission bits and its group; a new one gets
// what any new file of the user's gets under the umask.
TEST (OutputFile, KeepsTheReplacedTargetsModeAndGroupAndGivesANewOneTheUmasks)
{
    const bool root = ::geteuid() == 0;   // only root may give a file a group it is not in
    const gid_t otherGroup = 12345;

    struct Case
    {
        const char* what;
        int olderMode;   // -1: no older target
        bool otherGroupToo;
        mode_t umask;
        mode_t expected;
    };

    for (auto [what, olderMode, otherGroupToo, mask, expected] : { Case { "private", 0600, false, 022, 0600 },
                                                                    Case { "group-readable", 0640, true, 022, 0640 },
                                                                    Case { "everyone's", 0666, false, 077, 0666 },
                                                                    Case { "new, umask 002", -1, false, 002, 0664 },
                                                                    Case { "new, umask 077", -1, false, 077, 0600 } })
    {
        if (otherGroupToo && ! root)
            continue;

        Conversion c;
        writeWav (c.dir / "in.wav", tone (1, 1000, 8000));
        const auto target = c.dir / "in.flac";

        if (olderMode >= 0)
        {
            target.replaceWithText ("older");
            ASSERT_EQ (0, ::chmod (target.getFullPathName().toRawUTF8(), (mode_t) olderMode));

            if (otherGroupToo)
            {
                ASSERT_EQ (0, ::chown (target.getFullPathName().toRawUTF8(), (uid_t) -1, otherGroup));
            }
        }

        const auto oldMask = ::umask (mask);
        const bool converted = c.toFile (c.dir / "in.wav", target, StreamConversion::wavToTarget);
        ::umask (oldMask);

        ASSERT_TRUE (converted) << what << ": " << c.last.reason;
        const auto st = statOf (target);
        EXPECT_EQ (expected, st.st_mode & 07777) << what;
        EXPECT_EQ (otherGroupToo ? otherGroup : ::getegid(), st.st_gid) << what;
    }
}

//==============================================================================
namespace
{
// A leftover of a killed run, made as a run makes it: an output file's
// temporary, made in a folder of its own (each folder is swept once, at its
// first output file) and given a second name in `folder`, which stays once the
// file itself goes.
void leaveBehind (const File& folder, const String& name)
{
    const TempFolder elsewhere;
    ZelvoOutputFile file (elsewhere / "x.flac");
    ASSERT_TRUE (writeText (file, "left behind"));
    const auto temporary = elsewhere.folder.findChildFiles (File::findFiles, false, ".zelvo-*");
    ASSERT_EQ (1, temporary.size());
    ASSERT_EQ (0, ::link (temporary[0].getFullPathName().toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()));
}
// Whether files in `folder` can carry extended attributes of the user's (tmpfs
// could not before Linux 6.6): without them nothing proves a leftover ours.
bool holdsUserAttributes (const File& folder)
{
    const auto probe = folder.getChildFile ("probe");
    probe.replaceWithText ("");
    const bool held = ::setxattr (probe.getFullPathName().toRawUTF8(), "user.probe", "1", 1, 0) == 0;
    probe.deleteFile();
    return held;
}
} // namespace

// Only a leftover that proves to be ours goes: our mark, our lock free, a
// regular file of the user's own. A user's file of such a name, however old, a
// FIFO of such a name (which must not hang the run), a leftover another run
// still holds and, for root, another user's leftover all stay.
TEST (LeftBehind, OnlyOurOwnAbandonedLeftoversGo)
{
    FolderWorker w;
    writeWav (w.dir / "a.wav", tone (1, 1000, 8000));
    const bool provable = holdsUserAttributes (w.dir.folder);

    leaveBehind (w.dir.folder, ".zelvo-0000000a.part");   // ours, abandoned: goes
    leaveBehind (w.dir.folder, ".zelvo-0000000b.part");   // ours, still held
    leaveBehind (w.dir.folder, ".zelvo-0000000c.part");   // ours, then given to another user
    (w.dir / ".zelvo-1234abcd.part").replaceWithText ("the user's own");
    (w.dir / ".zelvo-1234abcd.part").setLastModificationTime (Time::getCurrentTime() - RelativeTime::hours (2));
    const auto fifo = w.dir / ".zelvo-0123abcd.part";
    ASSERT_EQ (0, ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600));

    const bool root = ::geteuid() == 0;

    if (root)
    {
        ASSERT_EQ (0, ::chown ((w.dir / ".zelvo-0000000c.part").getFullPathName().toRawUTF8(), 12345, 12345));
    }

    const int held = ::open ((w.dir / ".zelvo-0000000b.part").getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ (0, ::flock (held, LOCK_EX));

    // A run that opens the FIFO waits for a writer: one comes after a while, so
    // that the test ends and says so.
    std::atomic<bool> done { false }, hung { false };
    std::thread watchdog ([&]
    {
        for (int i = 0; i < 200 && ! done; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

        if (done)
            return;

        hung = true;
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (writer >= 0)
            ::close (writer);
    });

    w.runWith ({ "a.wav" });
    done = true;
    watchdog.join();
    ::close (held);

    EXPECT_FALSE (hung) << "the run waited on the FIFO";
    EXPECT_EQ (StringArray ({ "a.wav converted" }), w.outcomes.names());
    StringArray expected { ".zelvo-0000000b.part", ".zelvo-0123abcd.part", ".zelvo-1234abcd.part", "a.flac", "a.wav" };

    if (root || ! provable)
        expected.add (".zelvo-0000000c.part");

    if (! provable)
        expected.add (".zelvo-0000000a.part");

    expected.sort (false);
    EXPECT_EQ (expected, w.dir.fileNames());
    EXPECT_EQ (String ("the user's own"), (w.dir / ".zelvo-1234abcd.part").loadFileAsString());
}

// A folder whose name is no UTF-8 (Latin-1, from an older system) is swept like
// any other: it is listed by its own bytes.
TEST (LeftBehind, AnAbandonedLeftoverGoesFromAFolderWhoseNameIsNotUtf8)
{
    const TempFolder dir;
    if (! holdsUserAttributes (dir.folder))
        GTEST_SKIP() << "this file system holds no user attributes: nothing proves a leftover ours";

    const auto latin1 = std::string (dir.folder.getFullPathName().toRawUTF8()) + "/Caf\xe9";
    ASSERT_EQ (0, ::mkdir (latin1.c_str(), 0700));
    leaveBehind (dir.folder, ".zelvo-0000000a.part");
    const auto leftover = latin1 + "/.zelvo-0000000a.part";
    ASSERT_EQ (0, ::rename ((dir / ".zelvo-0000000a.part").getFullPathName().toRawUTF8(), leftover.c_str()));

    ZelvoOutputFile file (File (ZelvoPaths::fromNative (latin1.c_str())).getChildFile ("x.flac"));
    ASSERT_TRUE (writeText (file, "new"));
    ASSERT_EQ (ZelvoOutputFile::Commit::placed, file.commit (refused)) << file.getError();

    struct stat info {};
    EXPECT_NE (0, ::lstat (leftover.c_str(), &info)) << "the leftover stayed";
    EXPECT_EQ (0, ::lstat ((latin1 + "/x.flac").c_str(), &info));
}
