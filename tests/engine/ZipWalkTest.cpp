#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <lzma.h>
#include <zstd.h>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "engine/archive/ZelvoArchiveCheck.h"
#include "engine/archive/ZelvoEntryCheck.h"
#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/archive/ZelvoZipArchive.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoNotConverted.h"
#include "engine/run/ZelvoWorkerThread.h"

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

    void drop (const StringArray& names = { "album.zip" }, int timeoutMs = 60000)
    {
        worker->clearFiles();
        outcomes.clear();

        for (auto& n : names)
            worker->addFile (dir / n);

        ASSERT_TRUE (worker->startThread());
        ASSERT_TRUE (worker->waitForThreadToExit (timeoutMs));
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
    EXPECT_EQ (ZelvoJobOutcome::converted, w.outcomes.all()[0].kind);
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
        EXPECT_EQ (ZelvoJobOutcome::skipped, w.outcomes.all()[0].kind) << what;
    }
}

// A directory that contradicts its end record is not guessed at: the archive
// fails whole with libzip's reason, and nothing is written.
TEST (ZipWalk, AnArchiveWithAnInconsistentDirectoryFailsWhole)
{
    Walk w;
    writeZip (w.archive, { entry ("a.txt", "a"), entry ("b.txt", "b") });
    MemoryBlock data;
    w.archive.loadFileAsData (data);
    data[data.getSize() - 12] = 3;   // the end record counts three entries on this disk and in all
    data[data.getSize() - 14] = 3;
    w.archive.replaceWithData (data.getData(), data.getSize());

    w.drop();

    ASSERT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names());
    EXPECT_EQ (String ("can't read the archive: zip archive inconsistent"), w.outcomes.all()[0].reason);
    EXPECT_EQ (StringArray ({ "album.zip" }), w.dir.fileNames());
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

// The entry being converted is cut short but complete, and the archive is
// closed without it: packing the part would run on after the stop for as long
// as the part is large. An entry after it that another thread had written in
// full before the stop stays, and is packed; nothing that had not started is
// written.
TEST (ZipWalk, AStopDuringAnEntryKeepsItsPartOutOfTheArchiveAndEndsTheRun)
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
    const bool laterWritten = w.out ("later.txt").exists();
    EXPECT_EQ (laterWritten ? StringArray ({ "first.txt", "later.txt", "long.flac" }) : StringArray ({ "first.txt", "long.flac" }),
               w.extracted());
    EXPECT_EQ (laterWritten ? w.listing ({ { "first.txt", "first.txt" }, { "later.txt", "later.txt" } })
                            : w.listing ({ { "first.txt", "first.txt" } }),
               zipListing (w.packed));
    // The next input runs beside the archive on another processor, or never starts.
    if ((w.dir / "next.flac").exists())
    {
        EXPECT_EQ (1000, decodeFlac (w.dir / "next.flac").frames());
    }

    w.dir.folder.getChildFile ("next.flac").deleteFile();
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

// A stop while a large entry is being compressed for the output archive cuts
// it within a block: the entry stays out of the output archive (which keeps
// what was packed before it, or stays as an older one was), the walk tells of
// the stop, and no temporary file is left. The stop comes once the entry is
// extracted in full; compressing 24 MiB of noise takes far longer than a block.
TEST (ZipWalk, AStopWhilePackingAnEntryLeavesItOut)
{
    const int entryBytes = 24 << 20;
    const auto big = randomBytes (entryBytes, 9);

    for (bool older : { false, true })
    {
        Walk w;
        writeZip (w.archive, { entry ("first.txt", "1"), { "big.bin", big, TestEntry::stored } });

        if (older)
            w.packed.replaceWithText ("older archive");

        const auto packingStarted = [&w, entryBytes] { return w.out ("big.bin").getSize() == entryBytes; };

        std::atomic<bool> done { false };
        std::thread stopper ([&]
        {
            while (! done && ! packingStarted())
                Thread::sleep (1);

            w.worker->signalThreadShouldExit();
        });

        w.drop();
        done = true;
        stopper.join();

        ASSERT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names()) << older;
        EXPECT_EQ (String ("stopped"), w.outcomes.all()[0].reason) << older;
        EXPECT_EQ (File(), w.outcomes.all()[0].outputArchive) << older;
        EXPECT_EQ (StringArray ({ "big.bin", "first.txt" }), w.extracted()) << "the copy was complete before packing";

        if (older)
            EXPECT_EQ (String ("older archive"), w.packed.loadFileAsString());
        else
            EXPECT_EQ (w.listing ({ { "first.txt", "first.txt" } }), zipListing (w.packed));

        EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip" }), w.dir.fileNames()) << older;
    }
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
    EXPECT_EQ (ZelvoJobOutcome::failed, w.outcomes.all()[0].kind);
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

const MemoryBlock centralHeader ("PK\x01\x02", 4), localHeader ("PK\x03\x04", 4);
const uint8 imploded = 6;   // a method of old that no libzip unpacks
} // namespace

// What an entry's unpacking never tells by itself: its CRC, its encryption and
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
        { "a method no reader here unpacks, in both headers", { "bad.txt", text, TestEntry::stored },
          [] (const File& a)
          {
              patchArchive (a, localHeader, 8, [] (uint8) { return (uint8) imploded; });
              patchArchive (a, centralHeader, 10, [] (uint8) { return (uint8) imploded; });
          },
          "compression method 6 is not supported" },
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

// bzip2, as Python's zipfile and zip pack it: unpacked where this system's
// libzip was built with the method, else refused with its number.
TEST (ZipWalk, Bzip2EntriesAreReadWhereLibzipHasTheMethod)
{
    TempFolder sources;
    const auto song = noise (2, 20000, 16, 44100);
    writeWav (sources / "song.wav", song);
    (sources / "notes.txt").replaceWithText (String::repeatedString ("notes ", 1000));
    const auto in = [&] (const String& script) { return "cd '" + sources.folder.getFullPathName() + "' && " + script; };
    const auto python = [&] (const char* method)
    {
        return [&, method] (const File& a)
        {
            ASSERT_TRUE (run ({ "sh", "-c", in (String ("python3 -c 'import sys, zipfile\n"
                                                        "with zipfile.ZipFile (sys.argv[1], \"w\", zipfile.") + method + ") as z:\n"
                                                        "    [z.write (n) for n in (\"notes.txt\", \"song.wav\")]' '"
                                                + a.getFullPathName() + "'") }));
        };
    };

    struct Case { const char* what; int method; std::function<void (const File&)> make; };
    const Case cases[] = {
        { "Python's bzip2", 12, python ("ZIP_BZIP2") },
        { "zip's bzip2", 12,
          [&] (const File& a) { ASSERT_TRUE (run ({ "sh", "-c", in ("zip -q -X -Z bzip2 '" + a.getFullPathName() + "' notes.txt song.wav") })); } },
    };

    for (auto& c : cases)
    {
        Walk w;
        c.make (w.archive);

        w.drop();

        if (ZelvoZipArchive::canUnpack (c.method))
        {
            EXPECT_TRUE (w.entryFailures().isEmpty()) << c.what << ": " << w.entryFailures().joinIntoString ("; ");
            EXPECT_EQ ((sources / "notes.txt").loadFileAsString(), w.out ("notes.txt").loadFileAsString()) << c.what;
            expectSameSamples (song, decodeFlac (w.out ("song.flac")), c.what);
            EXPECT_EQ (w.listing ({ { "notes.txt", "notes.txt" }, { "song.flac", "song.flac" } }), zipListing (w.packed)) << c.what;
        }
        else
        {
            const auto reason = ": compression method " + String (c.method) + " is not supported";
            EXPECT_EQ (StringArray ("notes.txt" + reason, "song.wav" + reason), w.entryFailures()) << c.what;
            EXPECT_FALSE (w.folder.exists()) << c.what;
        }
    }
}

namespace
{
const int lzmaMethod = 14, zstdMethod = 93, xzMethod = 95;

// LZMA data as a ZIP entry holds it: the packer's version, the size of the
// properties and the properties, then the stream, which ends with a marker or
// only at the entry's size.
MemoryBlock lzmaInZip (const MemoryBlock& data, bool endMarker, uint32 dictionaryField = 1 << 20)
{
    lzma_options_lzma options;
    lzma_lzma_preset (&options, 6);
    options.dict_size = 1 << 20;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = { { LZMA_FILTER_LZMA1EXT, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    std::vector<uint8> stream (data.getSize() * 2 + 1024);
    size_t streamBytes = 0;
    EXPECT_EQ (LZMA_OK, lzma_raw_buffer_encode (filters, nullptr, static_cast<const uint8*> (data.getData()), data.getSize(),
                                                stream.data(), &streamBytes, stream.size()));
    MemoryOutputStream out;
    out.writeShort (0x1409);
    out.writeShort (5);
    out.writeByte ((char) ((options.pb * 5 + options.lp) * 9 + options.lc));
    out.writeInt ((int) dictionaryField);
    out.write (stream.data(), streamBytes);
    return out.getMemoryBlock();
}

// A whole .xz stream; its block header then asks for a dictionary of 2^(12 + dictionaryCode / 2).
MemoryBlock xzStream (const MemoryBlock& data, int dictionaryCode = -1)
{
    lzma_options_lzma options;
    lzma_lzma_preset (&options, 6);
    options.dict_size = 1 << 20;
    const lzma_filter filters[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    std::vector<uint8> xz (lzma_stream_buffer_bound (data.getSize()));
    size_t bytes = 0;
    EXPECT_EQ (LZMA_OK, lzma_stream_buffer_encode (const_cast<lzma_filter*> (filters), LZMA_CHECK_CRC64, nullptr,
                                                   static_cast<const uint8*> (data.getData()), data.getSize(),
                                                   xz.data(), &bytes, xz.size()));

    if (dictionaryCode >= 0)
    {
        // The block header follows the 12-byte stream header: its size, its flags, the
        // sizes the flags announce, then the LZMA2 filter's id, its properties' size
        // and its one property, and the header's own CRC-32 at its end.
        auto* header = xz.data() + 12;
        const auto headerBytes = (size_t) (header[0] + 1) * 4;
        size_t at = 2;

        for (const int sizeFlag : { 0x40, 0x80 })
            if ((header[1] & sizeFlag) != 0)
                while ((header[at++] & 0x80) != 0) {}

        EXPECT_EQ (0x21, header[at]);
        header[at + 2] = (uint8) dictionaryCode;
        const auto crc = lzma_crc32 (header, headerBytes - 4, 0);

        for (int i = 0; i < 4; ++i)
            header[headerBytes - 4 + (size_t) i] = (uint8) (crc >> (8 * i));
    }

    return MemoryBlock (xz.data(), bytes);
}

// The data in this many zstd frames, one after the other.
MemoryBlock zstdFrames (const MemoryBlock& data, int frames)
{
    MemoryOutputStream out;
    const auto perFrame = data.getSize() / (size_t) frames + 1;

    for (size_t at = 0; at < data.getSize(); at += perFrame)
    {
        const auto bytes = jmin (perFrame, data.getSize() - at);
        std::vector<char> frame (ZSTD_compressBound (bytes));
        const auto packed = ZSTD_compress (frame.data(), frame.size(), static_cast<const char*> (data.getData()) + at, bytes, 19);
        EXPECT_FALSE (ZSTD_isError (packed));
        out.write (frame.data(), packed);
    }

    return out.getMemoryBlock();
}

// A zstd frame that asks for a window of 2^30 bytes, its data in one raw block.
MemoryBlock zstdFrameWithLargeWindow (const MemoryBlock& data)
{
    MemoryOutputStream out;
    out.writeInt ((int) 0xfd2fb528);
    out.writeByte (0);                                  // no single segment, no content size
    out.writeByte ((char) ((30 - 10) << 3));            // the window's exponent, less 10
    const auto blockHeader = (uint32) data.getSize() << 3 | 1;   // a raw block, the last
    out.write (&blockHeader, 3);
    out << data;
    return out.getMemoryBlock();
}

MemoryBlock dataOf (const File& file)
{
    MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}
} // namespace

// LZMA, xz and zstd entries, which this system's libzip can't unpack, as
// Python's zipfile and 7z pack them and as the formats allow otherwise: each
// copied or converted to the byte, and packed.
TEST (ZipWalk, LzmaXzAndZstdEntriesAreUnpackedByteExact)
{
    TempFolder sources;
    const auto song = tone (2, 30000, 44100);
    writeWav (sources / "song.wav", song);
    (sources / "notes.txt").replaceWithText (String::repeatedString ("notes, ", 20000));
    const auto notes = dataOf (sources / "notes.txt"), wav = dataOf (sources / "song.wav");
    const auto in = [&] (const String& script) { return "cd '" + sources.folder.getFullPathName() + "' && " + script; };
    const auto sevenZip = [&] (const char* method)
    {
        return [&, method] (const File& a)
        {
            ASSERT_TRUE (run ({ "sh", "-c", in ("7z a -bd -tzip -mm=" + String (method) + " '" + a.getFullPathName()
                                                + "' notes.txt song.wav >/dev/null") }));
        };
    };
    const auto byHand = [&] (int method, std::function<MemoryBlock (const MemoryBlock&)> pack)
    {
        return [&, method, pack] (const File& a)
        {
            writeZip (a, { packedEntry ("notes.txt", notes, method, pack (notes)), packedEntry ("song.wav", wav, method, pack (wav)) });
        };
    };

    struct Case { const char* what; int method; std::function<void (const File&)> make; };
    const Case cases[] = {
        { "Python's LZMA", lzmaMethod,
          [&] (const File& a)
          {
              ASSERT_TRUE (run ({ "sh", "-c", in ("python3 -c 'import sys, zipfile\n"
                                                  "with zipfile.ZipFile (sys.argv[1], \"w\", zipfile.ZIP_LZMA) as z:\n"
                                                  "    [z.write (n) for n in (\"notes.txt\", \"song.wav\")]' '"
                                                  + a.getFullPathName() + "'") }));
          } },
        { "7z's LZMA", lzmaMethod, sevenZip ("LZMA") },
        { "LZMA without an end marker", lzmaMethod, byHand (lzmaMethod, [] (const MemoryBlock& d) { return lzmaInZip (d, false); }) },
        { "7z's xz", xzMethod, sevenZip ("xz") },
        { "zstd in three frames", zstdMethod, byHand (zstdMethod, [] (const MemoryBlock& d) { return zstdFrames (d, 3); }) },
    };

    for (auto& c : cases)
    {
        Walk w;
        c.make (w.archive);

        {
            const auto opened = ZelvoZipArchive::open (w.archive);
            ASSERT_NE (nullptr, opened.archive) << c.what;

            for (int64 i = 0; i < opened.archive->getNumEntries(); ++i)
                ASSERT_EQ (c.method, opened.archive->getEntry (i).method) << c.what;
        }

        w.drop();

        EXPECT_EQ (StringArray(), w.entryFailures()) << c.what;
        EXPECT_TRUE (dataOf (w.out ("notes.txt")) == notes) << c.what;
        expectSameSamples (song, decodeFlac (w.out ("song.flac")), c.what);
        EXPECT_EQ (w.listing ({ { "notes.txt", "notes.txt" }, { "song.flac", "song.flac" } }), zipListing (w.packed)) << c.what;
    }
}

// Damage our own decoders must tell, in the data each method packs and in the
// CRC over it: the entry fails with its reason and leaves no file, copied or
// converted; the entry beside it is written.
TEST (ZipWalk, DamagedLzmaXzAndZstdEntriesFailAndLeaveNoFile)
{
    TempFolder sources;
    writeWav (sources / "bad.wav", noise (2, 20000, 16, 44100));
    const auto wav = dataOf (sources / "bad.wav");
    const auto textString = String::repeatedString ("a text that will be damaged ", 3000);
    const MemoryBlock text (textString.toRawUTF8(), textString.getNumBytesAsUTF8());

    using Pack = std::function<MemoryBlock (const MemoryBlock&)>;
    struct Method { const char* name; int number; Pack pack; };
    const Method methods[] = {
        { "LZMA", lzmaMethod, [] (const MemoryBlock& d) { return lzmaInZip (d, true); } },
        { "LZMA without an end marker", lzmaMethod, [] (const MemoryBlock& d) { return lzmaInZip (d, false); } },
        { "xz", xzMethod, [] (const MemoryBlock& d) { return xzStream (d); } },
        { "zstd", zstdMethod, [] (const MemoryBlock& d) { return zstdFrames (d, 2); } },
    };

    // Applied to the data as packed, or before it is packed: a whole stream of other bytes than the CRC says.
    using Damage = std::function<void (MemoryBlock&)>;
    const Damage flip = [] (MemoryBlock& b) { b[b.getSize() / 2] = (char) (b[b.getSize() / 2] ^ 0x10); };
    struct Case { const char* what; Damage packed, unpacked; };
    const Case cases[] = {
        { "a flipped byte", flip, {} },
        { "cut short", [] (MemoryBlock& p) { p.setSize (p.getSize() - 8); }, {} },
        { "data after its end", [] (MemoryBlock& p) { p.append ("more", 4); }, {} },
        { "a wrong CRC", {}, flip },
    };

    for (auto& m : methods)
        for (auto& c : cases)
        {
            const auto what = String (m.name) + ", " + c.what;
            auto damaged = [&] (const std::string& name, const MemoryBlock& data)
            {
                auto source = data;

                if (c.unpacked)
                    c.unpacked (source);

                auto packed = m.pack (source);

                if (c.packed)
                    c.packed (packed);

                return packedEntry (name, data, m.number, packed);
            };
            Walk w;
            writeZip (w.archive, { damaged ("bad.txt", text), damaged ("bad.wav", wav), entry ("good.txt", "fine") });

            w.drop();

            EXPECT_EQ (StringArray ({ "bad.txt: damaged entry", "bad.wav: damaged entry" }), w.entryFailures()) << what;
            EXPECT_EQ (StringArray ({ "good.txt" }), w.extracted()) << what;
            EXPECT_EQ (StringArray ({ "album", "album.zelvo.zip", "album.zip" }), w.dir.fileNames()) << what;
            EXPECT_EQ (w.listing ({ { "good.txt", "good.txt" } }), zipListing (w.packed)) << what;
        }
}

// A header that asks for more memory than a decoder is allowed is refused with
// that reason, before the memory is taken; a method no decoder here knows keeps
// its own reason.
TEST (ZipWalk, LzmaXzAndZstdEntriesPastTheLimitsAndUnknownMethodsAreRefused)
{
    const MemoryBlock data ("a few bytes", 11);
    auto big = packedEntry ("big.bin", data, lzmaMethod, lzmaInZip (data, true, 0xffffffff));
    big.declaredSize = (int64) 300 << 20;   // the dictionary is never cut below the entry's size
    TempFolder sources;
    (sources / "notes.txt").replaceWithText (String::repeatedString ("notes, ", 1000));

    struct Case { const char* what; std::function<void (const File&)> make; const char* failure; };
    const Case cases[] = {
        { "an LZMA dictionary of 4 GiB", [&] (const File& a) { writeZip (a, { big, entry ("good.txt", "fine") }); },
          "big.bin: its LZMA dictionary of 300 MiB is larger than the 256 MiB allowed" },
        { "an xz dictionary of 1 GiB",
          [&] (const File& a) { writeZip (a, { packedEntry ("big.bin", data, xzMethod, xzStream (data, 36)), entry ("good.txt", "fine") }); },
          "big.bin: its xz dictionary of 1025 MiB is larger than the 256 MiB allowed" },
        { "a zstd window of 1 GiB",
          [&] (const File& a) { writeZip (a, { packedEntry ("big.bin", data, zstdMethod, zstdFrameWithLargeWindow (data)), entry ("good.txt", "fine") }); },
          "big.bin: its zstd window is larger than the 256 MiB allowed" },
        { "7z's PPMd",
          [&] (const File& a)
          {
              writeZip (a, { entry ("good.txt", "fine") });
              ASSERT_TRUE (run ({ "sh", "-c", "cd '" + sources.folder.getFullPathName() + "' && 7z a -bd -tzip -mm=PPMd '"
                                                + a.getFullPathName() + "' notes.txt >/dev/null" }));
          },
          "notes.txt: compression method 98 is not supported" },
    };

    for (auto& c : cases)
    {
        Walk w;
        c.make (w.archive);

        w.drop();

        EXPECT_EQ (StringArray ({ c.failure }), w.entryFailures()) << c.what;
        EXPECT_EQ (StringArray ({ "good.txt" }), w.extracted()) << c.what;
    }
}

// A local header that tells another story than the entry's central record is
// how one archive unpacks to different files in different readers: such an
// entry is refused, and the others are written and packed.
TEST (ZipWalk, AnEntryWhoseTwoHeadersDisagreeIsRefused)
{
    struct Case { const char* what; int at; std::function<uint8 (uint8)> change; };
    const Case cases[] = {
        { "name", 30, [] (uint8) { return (uint8) 'c'; } },
        { "method", 8, [] (uint8) { return (uint8) 0; } },
        { "compressed size", 18, [] (uint8 b) { return (uint8) (b - 1); } },
        { "size", 22, [] (uint8 b) { return (uint8) (b + 1); } },
        { "CRC", 14, [] (uint8 b) { return (uint8) (b ^ 1); } },
        { "no local header", 2, [] (uint8) { return (uint8) 0; } },
    };

    for (auto& c : cases)
    {
        Walk w;
        writeZip (w.archive, { entry ("bad.txt", "the first entry, whose local header is changed"), entry ("good.txt", "fine") });
        patchArchive (w.archive, localHeader, c.at, c.change);

        w.drop();

        EXPECT_EQ (StringArray ({ "good.txt" }), w.extracted()) << c.what;
        EXPECT_EQ (StringArray ({ "bad.txt: the entry's two headers disagree" }), w.entryFailures()) << c.what;
        EXPECT_EQ (w.listing ({ { "good.txt", "good.txt" } }), zipListing (w.packed)) << c.what;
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

// The same for an archive in a folder whose name is no UTF-8 (Latin-1, from an
// older system), where the extraction folder is made and listed by its bytes;
// entries that unpack there are written and packed.
TEST (ZipWalk, AnArchiveInAFolderNamedInLatin1IsUnpackedThere)
{
    struct Case { const char* what; bool existed; std::vector<TestEntry> entries; bool unpacks; };
    const Case cases[] = {
        { "entries that fail", false,
          { entry ("cd1/a.txt", "will not inflate", TestEntry::brokenDeflate), entry ("b.txt", "nor this", TestEntry::brokenDeflate) },
          false },
        { "entries that fail, the folder there before", true,
          { entry ("cd1/a.txt", "will not inflate", TestEntry::brokenDeflate) }, false },
        { "entries that unpack", false, { entry ("cd1/a.txt", "first"), entry ("b.txt", "second") }, true },
    };

    for (auto& c : cases)
    {
        Walk w;
        const auto latin1 = std::string (w.dir.folder.getFullPathName().toRawUTF8()) + "/Caf\xe9";
        const auto album = latin1 + "/album";
        ASSERT_EQ (0, ::mkdir (latin1.c_str(), 0700));
        writeZip (w.archive, c.entries);
        ASSERT_EQ (0, ::rename (w.archive.getFullPathName().toRawUTF8(), (latin1 + "/album.zip").c_str()));

        if (c.existed)
        {
            ASSERT_EQ (0, ::mkdir (album.c_str(), 0700));
        }

        w.drop ({ ZelvoPaths::fromNative ("Caf\xe9") + "/album.zip" });

        const auto there = [] (const std::string& path) { struct stat info {}; return ::lstat (path.c_str(), &info) == 0; };
        EXPECT_EQ (StringArray ({ String (c.unpacks ? "album.zip converted" : "album.zip failed") }), w.outcomes.names())
            << c.what;
        EXPECT_EQ (c.existed || c.unpacks, there (album)) << c.what;
        EXPECT_EQ (c.unpacks, there (album + "/cd1/a.txt")) << c.what;
        EXPECT_FALSE (there (std::string (w.dir.folder.getFullPathName().toRawUTF8()) + "/Caf\xed\xb3\xa9")) << c.what
            << ": a folder of the name's UTF-8 was made beside it";

        // The framework's own removal would not find it.
        const auto left = w.dir / "left";
        ASSERT_EQ (0, ::rename (latin1.c_str(), left.getFullPathName().toRawUTF8()));

        if (c.unpacks)
        {
            EXPECT_EQ (StringArray ("a.txt " + sha256Of (left.getChildFile ("album/cd1/a.txt")),
                                    "b.txt " + sha256Of (left.getChildFile ("album/b.txt"))),
                       zipListing (left.getChildFile ("album.zelvo.zip"))) << c.what;
        }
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

        const auto result = ZelvoExtractionFolder::copy (in, target, ZelvoOutputFile::Replace::allowed, (int64) data.getSize(), {},
                                                         [&in] { return in.getPosition() >= 200000; });

        EXPECT_TRUE (result.isStopped()) << older;
        EXPECT_LT (in.getPosition(), 400000) << "stopped within a block";
        EXPECT_EQ (older, target.exists()) << older;
        EXPECT_EQ (older ? StringArray ({ "big.bin" }) : StringArray(), dir.fileNames()) << older;

        EXPECT_EQ (older ? String ("older") : String(), target.loadFileAsString());
    }
}

// More entries than the classic end record counts: every one is unpacked and
// packed again, in order.
TEST (ZipWalk, AnArchiveOf70000EntriesIsReadAndRepacked)
{
    const int entries = 70000;
    Walk w;
    ASSERT_TRUE (run ({ "python3", "-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for i in range(int(sys.argv[2])): z.writestr('e%05d.txt' % i, str(i))\n",
                        w.archive.getFullPathName(), String (entries) }));

    // A file written and packed for each entry: about a minute on a slow disk, and
    // five times that under the sanitizers beside other work. The bound only ends a hang.
    w.drop ({ "album.zip" }, 1200000);

    ASSERT_EQ (StringArray ({ "album.zip converted" }), w.outcomes.names()) << w.outcomes.all()[0].reason;
    EXPECT_EQ (entries, w.folder.getNumberOfChildFiles (File::findFiles));
    EXPECT_EQ (String ("69999"), w.out ("e69999.txt").loadFileAsString());
    const auto packed = zipListing (w.packed);
    ASSERT_EQ (entries, packed.size());
    EXPECT_EQ (w.listing ({ { "e00000.txt", "e00000.txt" } })[0], packed[0]);
    EXPECT_EQ (w.listing ({ { "e69999.txt", "e69999.txt" } })[0], packed[entries - 1]);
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
// Names stay flat in the output archive; one already packed is written with its
// path instead, so that unpacking it gives every output. The question for x.wav,
// answered No, leaves the archive partial, and the walk says so.
TEST (ZipWalk, CollidingNames)
{
    Walk w;
    writeWav (w.dir / "src.wav", tone (1, 2000, 8000));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (w.dir / "x.flac").getFullPathName(), (w.dir / "src.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "oggenc", "-Q", "-o", (w.dir / "x.ogg").getFullPathName(), (w.dir / "src.wav").getFullPathName() }));
    writeWav (w.dir / "cd1.wav", tone (1, 3000, 8000));
    writeWav (w.dir / "cd2.wav", tone (2, 2000, 8000));
    writeZip (w.archive, { entry ("a/readme.txt", "A"), entry ("b/readme.txt", "B"),
                           entryFromFile ("CD1/01.wav", w.dir / "cd1.wav"), entryFromFile ("CD2/01.wav", w.dir / "cd2.wav"),
                           entry ("CD1/notes.txt", "CD1"), entry ("notes.txt", "top"),
                           entryFromFile ("x.flac", w.dir / "x.flac"), entryFromFile ("x.ogg", w.dir / "x.ogg") });
    w.questions.answer = ZelvoUserQuestions::no;

    w.drop();

    EXPECT_EQ (String ("A"), w.out ("a/readme.txt").loadFileAsString());
    EXPECT_EQ (String ("B"), w.out ("b/readme.txt").loadFileAsString());
    EXPECT_EQ (StringArray ({ "x.wav" }), w.questions.asked());
    EXPECT_EQ (w.listing ({ { "readme.txt", "a/readme.txt" }, { "b/readme.txt", "b/readme.txt" },
                            { "01.flac", "CD1/01.flac" }, { "CD2/01.flac", "CD2/01.flac" },
                            { "notes.txt", "CD1/notes.txt" }, { "notes (2).txt", "notes.txt" },
                            { "x.wav", "x.wav" } }),
               zipListing (w.packed));

    TempFolder unpacked;
    ASSERT_TRUE (run ({ "unzip", "-qq", w.packed.getFullPathName(), "-d", unpacked.folder.getFullPathName() }));
    EXPECT_EQ (7, unpacked.folder.findChildFiles (File::findFiles, true).size()) << "every output unpacks";

    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (ZelvoJobOutcome::targetExists, w.outcomes.all()[0].kind);
    EXPECT_EQ (String ("album.zelvo.zip is partial: 1 of 8 entries was not packed"), w.outcomes.all()[0].packingNote);
}

// An older output archive stays whole whenever the new one would lack an entry:
// for an answer other than Yes, and for an entry that fails.
TEST (ZipWalk, AnArchiveThatWouldLackEntriesNeverReplacesAnOlderOne)
{
    Walk w;
    writeWav (w.dir / "a.wav", tone (1, 3000, 8000));
    writeZip (w.archive, { entry ("1.txt", "one"), entryFromFile ("a.wav", w.dir / "a.wav"), entry ("3.txt", "three") });
    w.drop();
    ASSERT_EQ (3, zipListing (w.packed).size());
    const auto whole = sha256Of (w.packed);

    w.out ("1.txt").deleteFile();
    w.questions.answer = ZelvoUserQuestions::no;
    w.drop();

    EXPECT_EQ (whole, sha256Of (w.packed)) << "answered No";
    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (String ("album.zelvo.zip kept as it was: 2 of 3 entries were not packed"), w.outcomes.all()[0].packingNote);

    writeZip (w.archive, { entry ("1.txt", "one"), entryFromFile ("a.wav", w.dir / "a.wav"),
                           entry ("3.txt", "three", TestEntry::brokenDeflate) });
    w.questions.answer = ZelvoUserQuestions::yes;
    w.drop();

    EXPECT_EQ (whole, sha256Of (w.packed)) << "a damaged entry";
    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (ZelvoJobOutcome::failed, w.outcomes.all()[0].kind);
    EXPECT_EQ (String ("album.zelvo.zip kept as it was: 1 of 3 entries was not packed"), w.outcomes.all()[0].packingNote);

    ZelvoNotConverted notice;
    notice.add (w.outcomes.all()[0]);
    EXPECT_TRUE (notice.getText().contains ("album.zip: album.zelvo.zip kept as it was: 1 of 3 entries was not packed"));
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
    EXPECT_EQ (ZelvoJobOutcome::failed, w.outcomes.all()[0].kind);
    EXPECT_EQ (StringArray ({ "notes.txt: the entry holds 0 of its 21 bytes",
                              "broken.flac: not a readable FLAC file" }),
               w.entryFailures()) << "each entry not written, with its reason";
}

namespace
{
// The bytes of one stored entry as a writer lays them down: its local header,
// name and data, as they would stand inside another entry's data.
MemoryBlock localRecordOf (const TestEntry& e)
{
    TempFolder dir;
    writeZip (dir / "one.zip", { e });
    MemoryBlock all;
    (dir / "one.zip").loadFileAsData (all);
    return MemoryBlock (all.getData(), 30 + e.name.size() + e.data.getSize());
}

void expectRefusedWhole (const Walk& w, const String& reason, const String& what)
{
    ASSERT_EQ (1u, w.outcomes.all().size()) << what;
    EXPECT_EQ (ZelvoJobOutcome::failed, w.outcomes.all()[0].kind) << what;
    EXPECT_EQ (reason, w.outcomes.all()[0].reason) << what;
    EXPECT_TRUE (w.outcomes.all()[0].entryFailures.empty()) << what;
    EXPECT_TRUE (w.questions.asked().isEmpty()) << what;
}
} // namespace

// Entries whose directory records share data unpack to far more than the
// archive holds: refused whole before anything is written.
TEST (ZipWalk, AnArchiveWhoseEntriesOverlapIsRefusedWhole)
{
    const MemoryBlock zeros (200000, true);
    const TestEntry inner { "inner.txt", MemoryBlock ("hidden", 6), TestEntry::stored };

    struct Case { const char* what; std::function<std::vector<TestEntry>()> entries; std::function<void (const File&)> change; };
    const Case cases[] = {
        { "thirty records pointing at one entry's data",
          [&]
          {
              std::vector<TestEntry> all { { "e0.bin", zeros, TestEntry::deflated } };

              for (int i = 1; i < 30; ++i)
                  all.push_back ({ "e" + std::to_string (i) + ".bin", zeros, TestEntry::deflated, -1, 0 });

              return all;
          },
          {} },
        { "an entry whose local header lies inside another entry's data",
          [&]
          {
              const std::string outerName = "outer.bin";
              auto pointing = inner;
              pointing.localHeaderAt = (int64) (30 + outerName.size());
              return std::vector<TestEntry> { { outerName, localRecordOf (inner), TestEntry::stored }, pointing };
          },
          {} },
        { "an entry whose data runs into the central directory",
          [&] { return std::vector<TestEntry> { entry ("a.txt", "some text", TestEntry::stored) }; },
          [] (const File& a) { patchArchive (a, centralHeader, 20, [] (uint8 b) { return (uint8) (b + 8); }); } },
    };

    for (auto& c : cases)
    {
        Walk w;
        writeZip (w.archive, c.entries());

        if (c.change)
            c.change (w.archive);

        w.questions.answer = ZelvoUserQuestions::yes;

        w.drop();

        expectRefusedWhole (w, "entries overlap (a zip bomb?)", c.what);
        EXPECT_EQ (StringArray ({ "album.zip" }), w.dir.fileNames()) << c.what;
    }
}

// What common writers make is read whole and passes the overlap rule: data
// descriptors after the data, 64-bit records in a small archive, empty entries
// and folders back to back.
TEST (ZipWalk, ArchivesOfCommonWritersAreNotTakenForOverlapping)
{
    TempFolder sources;
    writeWav (sources / "song.wav", tone (1, 3000, 8000));
    (sources / "notes.txt").replaceWithText ("notes");
    (sources / "empty.txt").create();
    const auto in = [&] (const String& script) { return "cd '" + sources.folder.getFullPathName() + "' && " + script; };
    const StringArray names { "empty.txt", "notes.txt", "song.wav" };

    struct Case { const char* what; std::function<void (const File&)> make; };
    const Case cases[] = {
        { "zip", [&] (const File& a) { ASSERT_TRUE (run ({ "sh", "-c", in ("zip -q -X '" + a.getFullPathName() + "' " + names.joinIntoString (" ")) })); } },
        { "zip to a pipe, with data descriptors",
          [&] (const File& a) { ASSERT_TRUE (run ({ "sh", "-c", in ("zip -q -X - " + names.joinIntoString (" ") + " | cat > '" + a.getFullPathName() + "'") })); } },
        { "Python's zipfile to a pipe, with data descriptors",
          [&] (const File& a)
          {
              ASSERT_TRUE (run ({ "sh", "-c", in ("python3 -c 'import sys, zipfile\n"
                                                  "with zipfile.ZipFile (sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                                                  "    [z.write (n) for n in sys.argv[1:]]' "
                                                  + names.joinIntoString (" ") + " | cat > '" + a.getFullPathName() + "'") }));
          } },
        { "zip with 64-bit records forced, end records included",
          [&] (const File& a) { ASSERT_TRUE (run ({ "sh", "-c", in ("zip -q -X -fz '" + a.getFullPathName() + "' " + names.joinIntoString (" ")) })); } },
        { "Python's zipfile with 64-bit sizes in the local headers",
          [&] (const File& a)
          {
              ASSERT_TRUE (run ({ "sh", "-c", in ("python3 -c 'import sys, zipfile\n"
                                                  "with zipfile.ZipFile (sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                                                  "    for n in sys.argv[2:]:\n"
                                                  "        with open (n, \"rb\") as f, z.open (n, \"w\", force_zip64=True) as e: e.write (f.read ())' '"
                                                  + a.getFullPathName() + "' " + names.joinIntoString (" ")) }));
          } },
        { "zip-pack", [&] (const File& a)
          {
              StringArray command { ZIP_PACK_PATH, a.getFullPathName() };

              for (auto& n : names)
                  command.add ((sources / n).getFullPathName());

              ASSERT_TRUE (run (command));
          } },
        { "entries and folders without data, back to back",
          [&] (const File& a)
          {
              writeZip (a, { entry ("empty.txt", {}, TestEntry::stored), entry ("dir/", {}, TestEntry::stored),
                             entry ("notes.txt", "notes"), entryFromFile ("song.wav", sources / "song.wav") });
          } },
    };

    for (auto& c : cases)
    {
        Walk w (1);
        c.make (w.archive);

        w.drop();

        ASSERT_EQ (1u, w.outcomes.all().size()) << c.what;
        EXPECT_EQ (ZelvoJobOutcome::converted, w.outcomes.all()[0].kind) << c.what << ": " << w.outcomes.all()[0].reason;
        EXPECT_EQ (String ("notes"), w.out ("notes.txt").loadFileAsString()) << c.what;
        EXPECT_TRUE (w.out ("empty.txt").existsAsFile()) << c.what;
        EXPECT_EQ (3000, decodeFlac (w.out ("song.flac")).frames()) << c.what;
    }
}

// An entry that unpacks to more than it declares is cut one byte past its
// size: no more is read or written, the entry fails and the others go on.
TEST (ZipWalk, AnEntryLongerThanItSaysFailsAtItsDeclaredSize)
{
    TempFolder sources;
    writeWav (sources / "long.wav", tone (2, 400000, 44100));
    MemoryBlock wavData;
    (sources / "long.wav").loadFileAsData (wavData);

    for (auto bad : { TestEntry { "big.txt", MemoryBlock (8 << 20, true), TestEntry::deflated, 10 },
                      TestEntry { "long.wav", wavData, TestEntry::deflated, 1000 } })
    {
        Walk w;
        writeZip (w.archive, { bad, entry ("good.txt", "fine") });

        {
            const FileSizeLimit limit (1 << 20);   // far less than either unpacks to
            w.drop();
        }

        EXPECT_EQ (StringArray ({ "good.txt" }), w.extracted()) << bad.name;
        EXPECT_EQ (StringArray ({ String (bad.name) + ": the entry holds more than its " + String (bad.declaredSize) + " bytes" }),
                   w.entryFailures());
    }
}

// The sum of the sizes the entries declare is compared with the free space
// before anything is written: 4,096 entries of almost 4 GiB each need 16 TiB.
TEST (ZipWalk, AnArchiveThatCannotFitOnTheDiskIsRefusedWhole)
{
    Walk w;
    std::vector<TestEntry> entries;

    for (int i = 0; i < 4096; ++i)
        entries.push_back ({ "e" + std::to_string (i) + ".txt", MemoryBlock ("x", 1), TestEntry::stored, 0xfffffffeLL });

    writeZip (w.archive, entries);

    w.drop();

    ASSERT_EQ (1u, w.outcomes.all().size());
    EXPECT_EQ (ZelvoJobOutcome::failed, w.outcomes.all()[0].kind);
    EXPECT_TRUE (w.outcomes.all()[0].reason.startsWith ("its entries need 16384.0 GB")) << w.outcomes.all()[0].reason;
    EXPECT_TRUE (w.outcomes.all()[0].entryFailures.empty());
    EXPECT_EQ (StringArray ({ "album.zip" }), w.dir.fileNames());
}

// The folder an archive unpacks into is a new one beside it: a name that
// leaves nothing before ".zip" but dots would give the archive's own folder
// or the one above it.
TEST (ZipWalk, AnArchiveNameThatGivesNoNewFolderIsRefused)
{
    for (auto name : { ".zip", "..zip", "...zip" })
    {
        Walk w;
        const auto inner = w.dir / "inner";
        inner.createDirectory();
        inner.getChildFile ("notes.txt").replaceWithText ("mine");
        writeZip (inner.getChildFile (name), { entry ("notes.txt", "theirs"), entry ("more.txt", "theirs") });
        w.questions.answer = ZelvoUserQuestions::yes;

        w.drop ({ String ("inner/") + name });

        expectRefusedWhole (w, "the name " + String (name) + " leaves no name for a new folder to unpack into", name);
        EXPECT_EQ (String ("mine"), inner.getChildFile ("notes.txt").loadFileAsString()) << name;
        EXPECT_EQ (StringArray ({ "inner" }), w.dir.fileNames()) << name;
        StringArray inInner;

        for (auto& f : inner.findChildFiles (File::findFilesAndDirectories, false, "*", File::FollowSymlinks::no))
            inInner.add (f.getFileName());

        inInner.sort (false);
        EXPECT_EQ (StringArray ({ name, "notes.txt" }), inInner) << name;
    }
}

// A folder standing where an entry's output would go is never replaced, not
// even with overwriting allowed; no question is asked and the walk goes on.
TEST (ZipWalk, AFolderIsNeverATargetToReplace)
{
    TempFolder sources;
    writeWav (sources / "song.wav", tone (1, 1000, 8000));
    Walk w;
    writeZip (w.archive, { entry ("notes.txt", "theirs"), entryFromFile ("song.wav", sources / "song.wav"),
                           entry ("after.txt", "after") });
    w.out ("notes.txt").createDirectory();
    w.out ("song.flac").createDirectory();
    w.questions.answer = ZelvoUserQuestions::yes;

    w.drop();

    EXPECT_TRUE (w.questions.asked().isEmpty());
    EXPECT_EQ (StringArray ({ "after.txt", "notes.txt", "song.flac" }), w.extracted());
    EXPECT_TRUE (w.out ("notes.txt").isDirectory());
    EXPECT_TRUE (w.out ("song.flac").isDirectory());
    EXPECT_EQ (StringArray ({ "notes.txt: a folder has the target's name", "song.wav: a folder has the target's name" }),
               w.entryFailures());
}

// "." names the folder it stands in, not a file: such an entry is skipped
// with its reason and the walk goes on.
TEST (ZipWalk, AnEntryThatNamesNoFileIsSkipped)
{
    Walk w;
    writeZip (w.archive, { entry (".", "x"), entry ("dir/", {}), entry ("dir/.", "x"), entry ("", "x"),
                           entry ("after.txt", "after") });
    w.questions.answer = ZelvoUserQuestions::no;

    w.drop();

    EXPECT_TRUE (w.questions.asked().isEmpty());
    EXPECT_EQ (StringArray ({ "after.txt", "dir" }), w.extracted());
    EXPECT_EQ (StringArray ({ ".: its name holds no file name", "dir/.: its name holds no file name",
                              ": its name holds no file name" }), w.entryFailures());
    ASSERT_EQ (StringArray ({ "album.zip failed" }), w.outcomes.names());
}

// A WAV entry whose chunks run out long before the size its entry declares: the
// search for the data chunk ends with the data, where it once went on 8 bytes at
// a time through the declared 100 MB.
TEST (ZipWalk, AWavEntryWithoutDataChunkEndsWithItsBytes)
{
    Walk w;
    MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (32);
    wav.write ("WAVEjunk", 8);
    wav.writeInt (4);
    wav.write ("abcd", 4);
    TestEntry bad { "cd1/bad.wav", wav.getMemoryBlock() };
    bad.declaredSize = 100 * 1000 * 1000;
    writeZip (w.archive, { bad, entry ("after.txt", "after") });

    w.drop();

    EXPECT_EQ (StringArray ({ "after.txt", "cd1" }), w.extracted());
    ASSERT_EQ (1, w.entryFailures().size());
    EXPECT_TRUE (w.entryFailures()[0].startsWith ("cd1/bad.wav: ")) << w.entryFailures()[0];
}

// Names that are not UTF-8 are read in the format's old code page: one such
// name once sent the framework's path functions into an endless loop.
TEST (ZipWalk, ANameThatIsNotUtf8IsReadInTheOldCodePage)
{
    Walk w;
    writeZip (w.archive, { entry ("cd\xeb" "1/tone.wa", "x"), entry ("caf\x82.txt", "y"), entry ("after.txt", "after") });

    w.drop();

    StringArray expected;
    for (auto* name : { "after.txt", "caf\u00e9.txt", "cd\u03b41", "cd\u03b41/tone.wa" })
        expected.add (String::fromUTF8 (name));
    EXPECT_EQ (expected, w.extracted());
    EXPECT_TRUE (w.entryFailures().isEmpty()) << w.entryFailures().joinIntoString ("\n");
}

// Names beyond the system's limits on a path or on one name can't be written;
// one of 20,000 folders once sent the walk down the framework's recursive
// path check until its stack ran out.
TEST (ZipWalk, AnEntryNameBeyondTheSystemsLimitsIsSkipped)
{
    Walk w;
    const auto deep = String::repeatedString ("a/", 20000) + "deep.txt";
    const auto wide = String::repeatedString ("w", 300) + ".txt";
    writeZip (w.archive, { entry (deep.toStdString(), "x"), entry (wide.toStdString(), "x"), entry ("after.txt", "after") });

    w.drop();

    EXPECT_EQ (StringArray ({ "after.txt" }), w.extracted());
    const String reason = ": its name is longer than this system allows";
    EXPECT_EQ (StringArray (deep + reason, wide + reason), w.entryFailures());
}

//==============================================================================
// The check reads no further than one byte past the declared size, however
// the reader reads or seeks, and says why the entry fails.
TEST (EntryCheck, ReadsNoFurtherThanOneBytePastTheDeclaredSize)
{
    const auto data = randomBytes (1 << 20, 5);

    for (bool seek : { false, true })
    {
        MemoryInputStream source (data, false);
        ZelvoEntryCheck checked (source, 0, 10);
        HeapBlock<char> block (65536);
        int64 got = 0;

        if (seek)
            checked.setPosition (500000);

        for (int r; (r = checked.read (block.get(), 65536)) > 0;)
            got += r;

        EXPECT_LE (got, 11) << seek;
        EXPECT_TRUE (checked.isExhausted()) << seek;
        EXPECT_EQ (String ("the entry holds more than its 10 bytes"), checked.damage()) << seek;
        EXPECT_LE (source.getPosition(), 11) << seek;
    }

    TempFolder dir;
    MemoryInputStream source (data, false);
    ZelvoEntryCheck checked (source, 0, 10);
    const auto copied = ZelvoExtractionFolder::copy (checked, dir / "out.bin", ZelvoOutputFile::Replace::allowed, 10, [&checked] { return checked.damage(); });

    EXPECT_EQ (String ("the entry holds more than its 10 bytes"), copied.reason);
    EXPECT_LE (source.getPosition(), 11);
    EXPECT_TRUE (dir.fileNames().isEmpty());
}

// An entry's stream keeps its archive open: let go of the archive, the stream
// still reads the rest of the entry, and starts it again after a seek back.
TEST (ZipArchive, AnEntryStreamReadsOnOnceItsArchiveIsLetGo)
{
    TempFolder dir;
    // Several blocks of data, which repeat enough to deflate.
    const auto text = String::repeatedString ("data of the entry ", 20000);
    const auto read = [] (InputStream& in, ssize_t bytes = -1)
    {
        MemoryBlock got;
        in.readIntoMemoryBlock (got, bytes);
        return got.toString();
    };

    for (const auto method : { TestEntry::stored, TestEntry::deflated })
    {
        writeZip (dir / "album.zip", { entry ("a.txt", "first"), entry ("b.txt", text, method) });
        auto opened = ZelvoZipArchive::open (dir / "album.zip");
        ASSERT_EQ (ZelvoZipArchive::Opening::opened, opened.kind);
        auto stream = opened.archive->openEntry (opened.archive->getEntry (1));
        ASSERT_NE (nullptr, stream);
        EXPECT_EQ (text.substring (0, 100), read (*stream, 100)) << method;

        opened.archive.reset();

        const auto rest = read (*stream);
        EXPECT_TRUE (rest == text.substring (100)) << method << ": " << rest.length() << " bytes read on";
        ASSERT_TRUE (stream->setPosition (0)) << method;
        const auto again = read (*stream);
        EXPECT_TRUE (again == text) << method << ": " << again.length() << " bytes read again";
    }
}

// The entries' declared sizes against the free space of the disk that will
// hold them: the extraction folder's when it exists, else the archive's folder's.
TEST (ArchiveCheck, ComparesTheDeclaredSizesWithTheFreeSpace)
{
    TempFolder dir;
    const auto archive = dir / "album.zip";
    writeZip (archive, { { "a.bin", MemoryBlock ("a", 1), TestEntry::stored, 3000 },
                         { "b.bin", MemoryBlock ("b", 1), TestEntry::stored, 2000 } });
    auto opened = ZelvoZipArchive::open (archive);
    ASSERT_EQ (ZelvoZipArchive::Opening::opened, opened.kind);

    struct Case { int64 free; bool folderExists; bool refused; };

    // The folder, once made, stays for the cases after it.
    for (auto [free, folderExists, refused] : { Case { 5000, false, false }, Case { 4999, false, true },
                                                Case { -1, false, false }, Case { 4999, true, true } })
    {
        if (folderExists)
            (dir / "album").createDirectory();

        File asked;
        const auto why = ZelvoArchiveCheck::refusal (archive, *opened.archive, [&] (const File& f) { asked = f; return free; });

        EXPECT_EQ (refused, why.isNotEmpty()) << free << " " << why;
        EXPECT_EQ ((folderExists ? dir / "album" : dir.folder).getFullPathName(), asked.getFullPathName()) << free;
    }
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
