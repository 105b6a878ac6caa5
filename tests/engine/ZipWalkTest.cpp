#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "engine/ZelvoWorkerThread.h"

using namespace fixtures;
using Kind = ZelvoExtractionFolder::EntryKind;

namespace
{
// A worker over a folder that holds the dropped archive album.zip.
struct Walk
{
    TempFolder dir, settingsDir;
    std::unique_ptr<ZelvoSettings> settings;
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    std::unique_ptr<ZelvoWorkerThread> worker;
    const File archive = dir / "album.zip";
    const File folder = dir / "album";
    const File packed = dir / "album.zelvo.zip";

    explicit Walk (int outputAction = 2, int bufferSize = 4096)
    {
        settings = settingsWith (settingsDir, values ({ { "defaultEncodeFormat", "flac" },
                                                        { "defaultOutputAction", String (outputAction) },
                                                        { "defaultBufferSize", String (bufferSize) } }));
        worker = std::make_unique<ZelvoWorkerThread> (settings.get(), questions);
        worker->setJobListener (&outcomes);
        questions.probe = [this] { return worker->getStatusText(); };
    }

    void drop (const StringArray& names = { "album.zip" })
    {
        worker->clearFiles();
        outcomes.clear();

        for (auto& n : names)
            worker->addFile (dir / n);

        ASSERT_TRUE (worker->startThread());
        ASSERT_TRUE (worker->waitForThreadToExit (60000));
    }

    File out (const String& relativePath) const  { return folder.getChildFile (relativePath); }

    // "entry: reason" for each entry the only outcome names.
    StringArray entryFailures() const
    {
        StringArray lines;

        for (auto& o : outcomes.all())
            for (auto& f : o.entryFailures)
                lines.add (f.entry + ": " + f.reason);

        return lines;
    }

    // Every file and folder under the extraction folder, relative to it.
    StringArray extracted() const
    {
        StringArray names;

        for (auto& f : folder.findChildFiles (File::findFilesAndDirectories, true, "*", File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    // What zipListing should show: each name in the archive with the digest of
    // the extracted file it must hold.
    StringArray listing (std::initializer_list<std::pair<const char*, const char*>> namesAndPaths) const
    {
        StringArray lines;

        for (auto [nameInArchive, extractedPath] : namesAndPaths)
            lines.add (String (nameInArchive) + " " + sha256Of (out (extractedPath)));

        return lines;
    }
};

MemoryBlock randomBytes (int size, int64 seed)
{
    Random r (seed);
    MemoryBlock m ((size_t) size);

    for (int i = 0; i < size; ++i)
        m[i] = (char) r.nextInt (256);

    return m;
}
} // namespace

//==============================================================================
TEST (EntryKinds, DecideTheTargetByTheNamesEnding)
{
    struct Case { const char* name; Kind kind; const char* target; };

    for (auto [name, kind, target] : { Case { "Song.WAV", Kind::wav, "Song.flac" },
                                       Case { "mywav", Kind::wav, "mywav.flac" },
                                       Case { "a.wav.b.wav", Kind::wav, "a.flac" },
                                       Case { "Live.Flac", Kind::flac, "Live.wav" },
                                       Case { "Track.Ogg", Kind::ogg, "Track.wav" },
                                       Case { "notes.wav.txt", Kind::other, "notes.wav.txt" },
                                       Case { "cover.jpg", Kind::other, "cover.jpg" },
                                       Case { "old.wav.d/x.wav", Kind::wav, "old.wav.d/x.flac" },   // folders keep their names
                                       Case { "x.wav/", Kind::folder, "x.wav/" } })
    {
        EXPECT_EQ (kind, ZelvoExtractionFolder::kindOf (name)) << name;
        EXPECT_EQ (String (target), ZelvoExtractionFolder::relativeTarget (name, kind, "flac")) << name;
    }
}

// Song.WAV, cover.jpg, Track.Ogg and a FLAC entry, some inside folders: each
// output checked against its source with the reference tools, and the output
// archive read back by an independent reader.
TEST (ZipWalk, UnpacksConvertsCopiesAndRepacksAnAlbum)
{
    Walk w;
    TempFolder sources;
    const auto song = noise (2, 30000, 16, 44100);
    const auto live = noise (1, 20000, 24, 96000, 7);
    writeWav (sources / "song.wav", song);
    writeWav (sources / "live.wav", live);
    writeWav (sources / "track.wav", tone (2, 20000, 48000));
    writeWav (sources / "intro.wav", tone (1, 3000, 8000));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (sources / "live.flac").getFullPathName(), (sources / "live.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (sources / "track.ogg").getFullPathName(), (sources / "track.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggdec", "-Q", "-o", (sources / "track-ref.wav").getFullPathName(), (sources / "track.ogg").getFullPathName() }));
    const auto cover = randomBytes (70000, 3);

    writeZip (w.archive, { entryFromFile ("Song.WAV", sources / "song.wav"),
                           { "cover.jpg", cover, TestEntry::stored },
                           entryFromFile ("Track.Ogg", sources / "track.ogg"),
                           entryFromFile ("Live.flac", sources / "live.flac"),
                           entry ("extras/", {}),
                           entry ("extras/liner.txt", "Recorded live.\n"),
                           entryFromFile ("disc2/Intro.wav", sources / "intro.wav") });   // no folder entry before it
    LogCapture log;

    w.drop();

    EXPECT_EQ (StringArray ({ "Live.wav", "Song.flac", "Track.wav", "cover.jpg", "disc2", "disc2/Intro.flac",
                              "extras", "extras/liner.txt" }), w.extracted());
    expectSameSamples (song, decodeFlac (w.out ("Song.flac")), "Song.flac");
    expectSameSamples (live, readWav (w.out ("Live.wav")).value_or (Pcm()), "Live.wav");
    EXPECT_EQ (3000, decodeFlac (w.out ("disc2/Intro.flac")).frames());

    MemoryBlock copied;
    w.out ("cover.jpg").loadFileAsData (copied);
    EXPECT_TRUE (copied == cover);
    EXPECT_EQ (String ("Recorded live.\n"), w.out ("extras/liner.txt").loadFileAsString());

    const auto track = readWav (w.out ("Track.wav")).value_or (Pcm());
    const auto reference = readWav (sources / "track-ref.wav").value_or (Pcm());
    ASSERT_EQ (reference.frames(), track.frames());

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < (size_t) track.frames(); ++i)
            ASSERT_LE (std::abs (reference.ints[c][i] - track.ints[c][i]), 1) << "Track.wav frame " << i;

    // Flat, in the order handled, folders not packed.
    EXPECT_EQ (w.listing ({ { "Song.flac", "Song.flac" }, { "cover.jpg", "cover.jpg" }, { "Track.wav", "Track.wav" },
                            { "Live.wav", "Live.wav" }, { "liner.txt", "extras/liner.txt" }, { "Intro.flac", "disc2/Intro.flac" } }),
               zipListing (w.packed));
    EXPECT_TRUE (run ({ "unzip", "-tqq", w.packed.getFullPathName() }));
    EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip" }), w.dir.fileNames()) << "no temporary file left";

    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (ZelvoWorkerThread::JobOutcome::converted, w.outcomes.all()[0].kind);
    EXPECT_EQ (w.folder, w.outcomes.all()[0].target);
    EXPECT_EQ (w.packed, w.outcomes.all()[0].outputArchive);
    EXPECT_EQ (String ("::"), w.worker->getStatusText());
    EXPECT_TRUE (w.questions.asked().isEmpty());

    const auto walkLog = log.snapshot().joinIntoString ("|");
    EXPECT_TRUE (walkLog.contains ("|zip2any()|entry: Song.WAV|entry is valid|in stream is valid|convert: Song.WAV|"));
    EXPECT_TRUE (walkLog.contains ("|entry: cover.jpg|entry is valid|in stream is valid|non-audio()|end one loop run|"));
    EXPECT_TRUE (walkLog.contains ("|entry: Track.Ogg|entry is valid|in stream is valid|ogg()|convert: Track.Ogg|"));
    EXPECT_TRUE (walkLog.endsWith ("|end one loop run|zip: " + w.archive.getFullPathName()));
}

TEST (ZipWalk, NoEntriesOrNoArchiveWritesNothing)
{
    for (auto [what, write] : { std::pair<const char*, std::function<void (const File&)>>
                                    { "an archive with no entries", [] (const File& f) { writeZip (f, {}); } },
                                { "text named like an archive", [] (const File& f) { f.replaceWithText ("not a zip"); } },
                                { "an empty file", [] (const File& f) { f.create(); } } })
    {
        Walk w;
        write (w.archive);

        w.drop();

        EXPECT_EQ (StringArray ({ "album.zip" }), w.dir.fileNames()) << what;
        ASSERT_EQ (1u, w.outcomes.all().size());
        EXPECT_EQ (ZelvoWorkerThread::JobOutcome::skipped, w.outcomes.all()[0].kind) << what;
    }
}

// The first walk fills the folder; the second finds every target present.
TEST (ZipWalk, ASecondDropAnsweredNoChangesNothingAndAsksOnce)
{
    for (auto answer : { ZelvoUserQuestions::no, ZelvoUserQuestions::cancel })
    {
        Walk w;
        writeWav (w.dir / "song.wav", tone (1, 5000, 8000));
        writeZip (w.archive, { entry ("readme.txt", "first"), entryFromFile ("song.wav", w.dir / "song.wav") });
        w.drop();
        ASSERT_TRUE (w.packed.existsAsFile());

        w.out ("readme.txt").replaceWithText ("edited");
        const auto packedBefore = sha256Of (w.packed);
        const auto songBefore = sha256Of (w.out ("song.flac"));
        w.questions.answer = answer;

        w.drop();

        EXPECT_EQ (StringArray ({ "readme.txt" }), w.questions.asked());
        EXPECT_EQ (StringArray ({ w.archive.getFullPathName() + "::readme.txt" }), w.questions.probed());
        EXPECT_EQ (String ("edited"), w.out ("readme.txt").loadFileAsString());
        EXPECT_EQ (songBefore, sha256Of (w.out ("song.flac")));
        EXPECT_EQ (packedBefore, sha256Of (w.packed)) << "an older output archive stays untouched";
        EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip", "song.wav" }), w.dir.fileNames());
        // An early end leaves the status on the archive and entry where it stopped.
        EXPECT_EQ (w.archive.getFullPathName() + "::readme.txt", w.worker->getStatusText());
    }
}

TEST (ZipWalk, ASecondDropAnsweredYesReplacesTheOutputsAndTheArchive)
{
    Walk w;
    writeZip (w.archive, { entry ("a.txt", "new a"), entry ("b.txt", "new b") });
    w.out ("a.txt").create();
    w.out ("a.txt").replaceWithText ("old a");
    w.packed.replaceWithText ("an older output archive");
    w.questions.answer = ZelvoUserQuestions::yes;

    w.drop();

    EXPECT_EQ (StringArray ({ "a.txt" }), w.questions.asked());
    EXPECT_EQ (String ("new a"), w.out ("a.txt").loadFileAsString());
    EXPECT_EQ (w.listing ({ { "a.txt", "a.txt" }, { "b.txt", "b.txt" } }), zipListing (w.packed));
}

// The entry being converted is cut short but complete, packed, and the archive
// is closed; nothing after it is handled, in this archive or the next input.
TEST (ZipWalk, AStopDuringAnEntryPacksItsPartAndEndsTheRun)
{
    Walk w (2, 512);
    writeWav (w.dir / "long.wav", tone (2, 2000000, 44100));
    writeWav (w.dir / "next.wav", tone (1, 1000, 8000));
    writeZip (w.archive, { entry ("first.txt", "1"), entryFromFile ("long.wav", w.dir / "long.wav"), entry ("later.txt", "3") });

    std::atomic<bool> done { false };
    std::thread stopper ([&]
    {
        while (! done && w.worker->getPosition() < 100000)
            Thread::sleep (1);

        w.worker->signalThreadShouldExit();
    });

    w.drop ({ "album.zip", "next.wav" });
    done = true;
    stopper.join();

    const auto frames = decodeFlac (w.out ("long.flac")).frames();
    EXPECT_GT (frames, 0);
    EXPECT_LT (frames, 2000000);
    EXPECT_EQ (StringArray ({ "first.txt", "long.flac" }), w.extracted());
    EXPECT_EQ (w.listing ({ { "first.txt", "first.txt" }, { "long.flac", "long.flac" } }), zipListing (w.packed));
    EXPECT_FALSE ((w.dir / "next.flac").exists());
    EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip", "long.wav", "next.wav" }), w.dir.fileNames());
}

// The same stop over the outputs of an earlier drop: neither the entry's older
// target nor the older output archive is replaced by a part.
TEST (ZipWalk, AStopNeverReplacesAnOlderTargetOrOutputArchive)
{
    Walk w (2, 512);
    writeWav (w.dir / "long.wav", tone (2, 2000000, 44100));
    writeZip (w.archive, { entry ("first.txt", "1"), entryFromFile ("long.wav", w.dir / "long.wav") });
    w.folder.createDirectory();
    w.out ("long.flac").replaceWithText ("older flac");
    w.packed.replaceWithText ("older archive");
    w.questions.answer = ZelvoUserQuestions::yes;

    std::atomic<bool> done { false };
    std::thread stopper ([&]
    {
        while (! done && w.worker->getPosition() < 100000)
            Thread::sleep (1);

        w.worker->signalThreadShouldExit();
    });

    w.drop();
    done = true;
    stopper.join();

    EXPECT_EQ (String ("older flac"), w.out ("long.flac").loadFileAsString());
    EXPECT_EQ (String ("older archive"), w.packed.loadFileAsString());
    EXPECT_EQ (StringArray ({ "first.txt", "long.flac" }), w.extracted());
    EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip", "long.wav" }), w.dir.fileNames());
}

TEST (ZipWalk, TheOutputActionDecidesWhetherAnArchiveIsPacked)
{
    for (auto [action, packs] : { std::pair { 0, true }, { 1, false }, { 2, true }, { 7, false }, { -1, false } })
    {
        Walk w (action);
        writeWav (w.dir / "plain.wav", tone (1, 1000, 8000));
        writeZip (w.archive, { entry ("a.txt", "a") });

        w.drop ({ "album.zip", "plain.wav" });

        EXPECT_EQ (String ("a"), w.out ("a.txt").loadFileAsString()) << action;
        EXPECT_EQ (packs, w.packed.existsAsFile()) << action;
        EXPECT_FALSE ((w.dir / "plain.zelvo.zip").exists()) << "plain files are never packed";
    }
}

// Entry names are outside input: none of them may place a file anywhere but
// under the extraction folder.
TEST (ZipWalk, NoEntryNameWritesOutsideTheExtractionFolder)
{
    Walk w;
    TempFolder outside;
    (outside / "keep.txt").replaceWithText ("mine");
    w.folder.createDirectory();
    w.out ("inside").createDirectory();
    ASSERT_TRUE ((outside / "keep.txt").createSymbolicLink (w.out ("linked.txt"), true));
    ASSERT_TRUE (outside.folder.createSymbolicLink (w.out ("away"), true));
    ASSERT_TRUE (w.out ("inside").createSymbolicLink (w.out ("here"), true));
    const auto absolute = (outside / "abs.txt").getFullPathName().toStdString();

    writeZip (w.archive, { entry ("../evil.txt", "x", TestEntry::stored),
                           entry ("a/../../evil2.txt", "x", TestEntry::stored),
                           entry (absolute, "x", TestEntry::stored),
                           entry ("/abs.txt", "x", TestEntry::stored),
                           entry ("away/evil3.txt", "x", TestEntry::stored),
                           entry ("away/", "", TestEntry::stored),
                           entry ("linked.txt", "x", TestEntry::stored),
                           entry ("here/ok.txt", "ok", TestEntry::stored),
                           entry ("..\\literal.txt", "ok", TestEntry::stored),
                           entry ("deep/er/file.txt", "ok", TestEntry::stored) });
    w.questions.answer = ZelvoUserQuestions::yes;

    w.drop();

    EXPECT_EQ (StringArray ({ "keep.txt" }), outside.fileNames());
    EXPECT_EQ (String ("mine"), (outside / "keep.txt").loadFileAsString());
    EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip" }), w.dir.fileNames());
    EXPECT_EQ (StringArray ({ "away", "deep", "deep/er", "deep/er/file.txt", "here", "inside",
                              "inside/ok.txt", "linked.txt" }), w.extracted());
    EXPECT_TRUE (w.questions.asked().isEmpty()) << "skipped before any question";
    EXPECT_EQ (w.listing ({ { "ok.txt", "inside/ok.txt" }, { "file.txt", "deep/er/file.txt" } }),
               zipListing (w.packed));
    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (ZelvoWorkerThread::JobOutcome::failed, w.outcomes.all()[0].kind);
    EXPECT_TRUE (w.outcomes.all()[0].reason.startsWith ("8 of 10 entries not written")) << w.outcomes.all()[0].reason;
}

namespace
{
// Changes one byte of a written archive: `at` counts from the start of the
// first occurrence of `marker`.
void patchArchive (const File& archive, const MemoryBlock& marker, int at, std::function<uint8 (uint8)> change)
{
    MemoryBlock data;
    archive.loadFileAsData (data);
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto* found = std::search (bytes, bytes + data.getSize(), static_cast<const char*> (marker.getData()),
                                     static_cast<const char*> (marker.getData()) + marker.getSize());
    ASSERT_NE (found, bytes + data.getSize());
    const auto offset = (size_t) (found - bytes) + (size_t) at;
    data[offset] = (char) change ((uint8) data[offset]);
    archive.replaceWithData (data.getData(), data.getSize());
}

const MemoryBlock centralHeader ("PK\x01\x02", 4);
} // namespace

// What the framework's reader never checks: an entry's CRC, its encryption and
// its method. Such an entry fails with its reason, leaves no output and is not
// packed; the others are.
TEST (ZipWalk, EntriesThatCannotBeTrustedAreNeitherWrittenNorPacked)
{
    TempFolder sources;
    writeWav (sources / "bad.wav", noise (2, 3000, 16, 44100));
    MemoryBlock wavData;
    (sources / "bad.wav").loadFileAsData (wavData);
    const MemoryBlock sampleBytes (static_cast<const char*> (wavData.getData()) + 2000, 16);
    const MemoryBlock text ("a stored text that will be damaged", 34);

    struct Case { const char* what; TestEntry bad; std::function<void (const File&)> damage; const char* reason; };
    const Case cases[] = {
        { "a flipped byte in a copied entry", { "bad.txt", text, TestEntry::stored },
          [&] (const File& a) { patchArchive (a, text, 5, [] (uint8 b) { return (uint8) (b ^ 0x20); }); },
          "damaged entry" },
        { "a flipped byte in a converted entry", { "bad.wav", wavData, TestEntry::stored },
          [&] (const File& a) { patchArchive (a, sampleBytes, 3, [] (uint8 b) { return (uint8) (b ^ 1); }); },
          "damaged entry" },
        { "encrypted", { "bad.txt", text, TestEntry::stored },
          [] (const File& a) { patchArchive (a, centralHeader, 8, [] (uint8 b) { return (uint8) (b | 1); }); },
          "encrypted entry" },
        { "another method", { "bad.txt", text, TestEntry::stored },
          [] (const File& a) { patchArchive (a, centralHeader, 10, [] (uint8) { return (uint8) 12; }); },
          "entry compressed with a method other than deflate" },
    };

    for (auto& c : cases)
    {
        Walk w;
        writeZip (w.archive, { c.bad, entry ("good.txt", "fine") });
        c.damage (w.archive);

        w.drop();

        EXPECT_EQ (StringArray ({ "good.txt" }), w.extracted()) << c.what;
        EXPECT_EQ (w.listing ({ { "good.txt", "good.txt" } }), zipListing (w.packed)) << c.what;
        EXPECT_EQ (StringArray ({ String (c.bad.name) + ": " + c.reason }), w.entryFailures()) << c.what;
        EXPECT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names()) << c.what;
    }
}

// An archive whose entries all fail leaves no empty folder of ours behind; a
// folder that was there before stays.
TEST (ZipWalk, AFolderItCreatedAndThatStayedEmptyIsRemoved)
{
    for (bool existed : { false, true })
    {
        Walk w;
        writeZip (w.archive, { entry ("cd1/a.txt", "will not inflate", TestEntry::brokenDeflate),
                               entry ("b.txt", "will not inflate either", TestEntry::brokenDeflate) });

        if (existed)
            w.folder.createDirectory();

        w.drop();

        EXPECT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names()) << existed;
        EXPECT_EQ (existed, w.folder.isDirectory()) << existed;
        EXPECT_EQ (existed ? StringArray ({ "album", "album.zip" }) : StringArray ({ "album.zip" }), w.dir.fileNames()) << existed;
    }
}

// A stop is honoured between two blocks of a copy, and a stopped copy leaves
// nothing: no part, no temporary file, an older target as it was.
TEST (EntryCopy, AStopBetweenBlocksLeavesNoPartialFile)
{
    for (bool older : { false, true })
    {
        TempFolder dir;
        const auto data = randomBytes (1000000, 4);
        MemoryInputStream in (data, false);
        const auto target = dir / "big.bin";

        if (older)
            target.replaceWithText ("older");

        const auto result = ZelvoExtractionFolder::copy (in, target, (int64) data.getSize(), {},
                                                         [&in] { return in.getPosition() >= 200000; });

        EXPECT_TRUE (result.isStopped()) << older;
        EXPECT_LT (in.getPosition(), 400000) << "stopped within a block";
        EXPECT_EQ (older, target.exists()) << older;
        EXPECT_EQ (older ? StringArray ({ "big.bin" }) : StringArray(), dir.fileNames()) << older;

        EXPECT_EQ (older ? String ("older") : String(), target.loadFileAsString());
    }
}

// The framework reads the 16-bit count of the end record: an archive of more
// entries is refused whole, never walked in part as if it were all.
TEST (ZipWalk, AnArchiveOfMoreThan65535EntriesIsRefused)
{
    Walk w;
    ASSERT_TRUE (run ({ "python3", "-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for i in range(65536): z.writestr('e%d.txt' % i, '')\n",
                        w.archive.getFullPathName() }));

    w.drop();

    ASSERT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names());
    EXPECT_TRUE (w.outcomes.all()[0].reason.startsWith ("an archive of more than 65,535 entries"))
        << w.outcomes.all()[0].reason;
    EXPECT_EQ (StringArray ({ "album.zip" }), w.dir.fileNames());
}

// Each entry fits under the limit, the output archive does not: a failure of
// the archive's job, told as such, and the older archive stays.
TEST (ZipWalk, AFailedRepackFailsTheArchiveAndKeepsTheOlderOne)
{
    Walk w;
    writeZip (w.archive, { { "a.bin", randomBytes (40000, 1), TestEntry::stored },
                           { "b.bin", randomBytes (40000, 2), TestEntry::stored },
                           { "c.bin", randomBytes (40000, 3), TestEntry::stored } });
    w.packed.replaceWithText ("older archive");

    {
        const FileSizeLimit limit (100000);
        w.drop();
    }

    EXPECT_EQ (StringArray ({ "a.bin", "b.bin", "c.bin" }), w.extracted());
    EXPECT_EQ (String ("older archive"), w.packed.loadFileAsString());
    EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip" }), w.dir.fileNames());
    ASSERT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names());
    EXPECT_EQ (File(), w.outcomes.all()[0].outputArchive);
    const auto told = w.entryFailures();
    ASSERT_EQ (1, told.size());
    EXPECT_TRUE (told[0].startsWith ("album.zelvo.zip: not packed")) << told[0];
}

// Outputs of the same file name from different folders are both packed under
// it; two entries that decode to one target meet the overwrite question.
TEST (ZipWalk, CollidingNames)
{
    Walk w;
    writeWav (w.dir / "src.wav", tone (1, 2000, 8000));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (w.dir / "x.flac").getFullPathName(), (w.dir / "src.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (w.dir / "x.ogg").getFullPathName(), (w.dir / "src.wav").getFullPathName() }));
    writeZip (w.archive, { entry ("a/readme.txt", "A"), entry ("b/readme.txt", "B"),
                           entryFromFile ("x.flac", w.dir / "x.flac"), entryFromFile ("x.ogg", w.dir / "x.ogg") });
    w.questions.answer = ZelvoUserQuestions::no;

    w.drop();

    EXPECT_EQ (String ("A"), w.out ("a/readme.txt").loadFileAsString());
    EXPECT_EQ (String ("B"), w.out ("b/readme.txt").loadFileAsString());
    EXPECT_EQ (StringArray ({ "x.wav" }), w.questions.asked());
    EXPECT_EQ (w.listing ({ { "readme.txt", "a/readme.txt" }, { "readme.txt", "b/readme.txt" }, { "x.wav", "x.wav" } }),
               zipListing (w.packed));
}

// An entry that cannot be read whole replaces nothing: converted and copied
// entries alike leave an existing target as it was, and the walk goes on.
TEST (ZipWalk, ABrokenEntryLeavesAnExistingTarget)
{
    Walk w;
    MemoryBlock notFlac ("fLaC but nothing after it", 25);
    writeZip (w.archive, { entry ("notes.txt", "this will not inflate", TestEntry::brokenDeflate),
                           { "broken.flac", notFlac, TestEntry::stored },
                           entry ("fine.txt", "fine") });
    w.folder.createDirectory();
    w.out ("notes.txt").replaceWithText ("old notes");
    w.out ("broken.wav").replaceWithText ("old wav");
    w.questions.answer = ZelvoUserQuestions::yes;

    w.drop();

    EXPECT_EQ (String ("old notes"), w.out ("notes.txt").loadFileAsString());
    EXPECT_EQ (String ("old wav"), w.out ("broken.wav").loadFileAsString());
    EXPECT_EQ (String ("fine"), w.out ("fine.txt").loadFileAsString());
    EXPECT_EQ (StringArray ({ "broken.wav", "fine.txt", "notes.txt" }), w.extracted()) << "no temporary file left";
    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (ZelvoWorkerThread::JobOutcome::failed, w.outcomes.all()[0].kind);
    EXPECT_EQ (StringArray ({ "notes.txt: the entry holds 0 of its 21 bytes",
                              "broken.flac: not a readable FLAC file" }),
               w.entryFailures()) << "each entry not written, with its reason";
}

// A FLAC entry whose frames disagree with its header fails with the decoder's
// reason, leaves no output and is not packed.
TEST (ZipWalk, ADamagedFlacEntryFailsWithItsReason)
{
    Walk w;
    writeWav (w.dir / "mono.wav", noise (1, 20000, 16, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (w.dir / "mono.flac").getFullPathName(), (w.dir / "mono.wav").getFullPathName() }));
    MemoryBlock flac;
    (w.dir / "mono.flac").loadFileAsData (flac);
    // STREAMINFO's channel count, less one, in bits 1 to 3 of its byte 12: five channels.
    flac[20] = (char) ((flac[20] & 0xf1) | (4 << 1));
    writeZip (w.archive, { { "bad.flac", flac, TestEntry::deflated }, entry ("good.txt", "fine") });

    w.drop();

    EXPECT_EQ (StringArray ({ "good.txt" }), w.extracted());
    EXPECT_EQ (w.listing ({ { "good.txt", "good.txt" } }), zipListing (w.packed));
    EXPECT_EQ (StringArray ({ "bad.flac: the FLAC header says 5 channels, its frames hold 1" }), w.entryFailures());
}
