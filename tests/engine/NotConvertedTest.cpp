/*
 * Checks the texts that tell a user how a run went. Outcomes are built by hand, with no conversion
 * behind them, and added to a notice of what was not converted or to a summary with counts and a
 * folder. Tables pair outcomes with the exact text expected, so a change of wording has to be made
 * here too. One test also covers the status line, which must escape control characters as the
 * notice does.
 */
#include <gtest/gtest.h>

#include "TestFixtures.h"
#include "engine/run/ZelvoNotConverted.h"
#include "engine/run/ZelvoRunSummary.h"
#include "engine/run/ZelvoStatusText.h"

using Outcome = ZelvoJobOutcome;

namespace
{
// Puts the input in /m and leaves the target empty, as for an input that wrote nothing. The
// summary test relies on both.
Outcome outcome (Outcome::Kind kind, const char* input, const String& reason,
                 std::vector<Outcome::EntryFailure> entries = {})
{
    Outcome o { kind, File (String ("/m/") + input), {}, reason };
    o.entryFailures = std::move (entries);
    return o;
}

// A file a stop cut short at `frames` of `length`, at 44.1 kHz.
Outcome stopped (const char* input, bool keptPart, int64 frames, int64 length)
{
    auto o = outcome (Outcome::stopped, input, "stopped");
    // This flag decides whether the notice speaks of the stop: without a kept part the text is
    // empty.
    o.keptPart = keptPart;
    o.stoppedAt = { frames, length, 44100.0 };
    return o;
}
} // namespace

// Which outcomes the notice lists, and how: the user's own No or Cancel is no
// failure, nor is a Stop unless it left a shorter file that looks whole; an
// archive is told by its entries.
TEST (NotConvertedNotice, ListsFailuresAndSkipsOtherThanTheUsersAnswer)
{
    // An empty text means that the outcome must not be listed at all.
    struct Case { const char* what; Outcome outcome; const char* text; };
    // Entry failures take the place of the archive's own reason, one line each, even when the
    // archive itself ended with the user's No. Times are cut to whole seconds: 102 * 44100 + 44099
    // frames are one short of 103 seconds and still show as 1:42. Hours appear only when needed:
    // 3723 seconds are 1:02:03.
    const Case cases[] = {
        { "converted", outcome (Outcome::converted, "a.wav", {}), "" },
        { "converted without all its tags",
          outcome (Outcome::convertedTagsLeftOut, "a.wav", "converted, not all tags carried: a picture of 17.0 MB past ..."),
          "a.wav: converted, not all tags carried: a picture of 17.0 MB past ..." },
        { "an archive with entries converted without all their tags",
          outcome (Outcome::convertedTagsLeftOut, "album.zip", "converted, not all tags carried in 1 of 2 entries",
                   { { "a.wav", "converted, not all tags carried: the field X" } }),
          "album.zip: a.wav: converted, not all tags carried: the field X" },
        { "the user's No", outcome (Outcome::targetExists, "a.wav", "target exists"), "" },
        { "failed", outcome (Outcome::failed, "float.wav", "FLAC holds integer samples; this WAV holds floating-point samples"),
          "float.wav: FLAC holds integer samples; this WAV holds floating-point samples" },
        { "skipped otherwise", outcome (Outcome::skipped, "x.wav", "not a file"), "x.wav: not a file" },
        { "never reached", outcome (Outcome::notReached, "b.wav", "the run ended before this file"),
          "b.wav: the run ended before this file" },
        { "archive entries", outcome (Outcome::failed, "album.zip", "2 of 3 entries not written",
                                      { { "cd1/a.wav", "encrypted entry" }, { "b.flac", "damaged entry" } }),
          "album.zip: cd1/a.wav: encrypted entry\nalbum.zip: b.flac: damaged entry" },
        { "entries before the user's No", outcome (Outcome::targetExists, "album.zip", "target exists",
                                                   { { "a.wav", "damaged entry" } }),
          "album.zip: a.wav: damaged entry" },
        { "an archive without entries", outcome (Outcome::skipped, "album.zip", "holds no entries, or is no ZIP archive"),
          "album.zip: holds no entries, or is no ZIP archive" },
        { "a folder with nothing to convert", Outcome::nothingIn (File ("/m/Album")), "nothing to convert in Album" },
        { "a stop that left a shorter file", stopped ("long.ogg", true, 102 * 44100 + 44099, 300 * 44100),
          "long.ogg: stopped after 1:42 of 5:00; the file holds that part" },
        { "a stop past an hour", stopped ("long.wav", true, 3723 * 44100, 7200 * 44100),
          "long.wav: stopped after 1:02:03 of 2:00:00; the file holds that part" },
        { "a stop that kept the older file, or nothing", stopped ("long.ogg", false, 44100, 300 * 44100), "" },
    };

    for (auto& c : cases)
    {
        // A notice gathers lines over its life, so each case takes a new one.
        ZelvoNotConverted notice;
        notice.add (c.outcome);
        EXPECT_EQ (String (c.text), notice.getText()) << c.what;
        // isEmpty must agree with the text, so that a caller may ask either.
        EXPECT_EQ (String (c.text).isEmpty(), notice.isEmpty()) << c.what;
    }
}

TEST (NotConvertedNotice, ShowsTwentyLinesThenHowManyMore)
{
    // Twenty failures just fit, so the last line is still a file. With 21, the count takes a line
    // of its own after the twenty, and with 45 it says 45 - 20 = 25.
    for (auto [count, lastLine] : { std::pair { 20, "f19.wav: bad" }, { 21, "and 1 more" }, { 45, "and 25 more" } })
    {
        ZelvoNotConverted notice;

        for (int i = 0; i < count; ++i)
            notice.add (outcome (Outcome::failed, ("f" + String (i) + ".wav").toRawUTF8(), "bad"));

        const auto lines = StringArray::fromLines (notice.getText());
        // For 45 failures this is 20 + 1 = 21 lines, for 20 it is 20 + 0.
        EXPECT_EQ (jmin (count, 20) + (count > 20 ? 1 : 0), lines.size()) << count;
        // The first failures are the ones kept; later ones are only counted.
        EXPECT_EQ (String ("f0.wav: bad"), lines[0]) << count;
        EXPECT_EQ (String (lastLine), lines[lines.size() - 1]) << count;
    }
}

// Names come from file systems and archives: an escape sequence or a line break
// in one must neither drive a terminal nor start a line of its own.
TEST (NotConvertedNotice, ShowsControlCharactersInNamesEscaped)
{
    ZelvoNotConverted notice;
    // The name stands in the reason too, so escaping the file name alone would not be enough.
    notice.add (outcome (Outcome::failed, "clear\x1b[2J.wav", "can't replace /m/clear\x1b[2J.flac"));
    // The line break is followed by what looks like another entry of the archive. The bytes c2 9b
    // are the UTF-8 form of the single control character U+009B, so they come out as one \x9b and
    // not as two escapes.
    notice.add (outcome (Outcome::failed, "album.zip", "1 of 1 entries not written",
                         { { String::fromUTF8 ("a\nalbum.zip: b.wav\x7f\xc2\x9b.wav"), "encrypted entry" } }));

    EXPECT_EQ (String ("clear\\x1b[2J.wav: can't replace /m/clear\\x1b[2J.flac\n"
                       "album.zip: a\\x0aalbum.zip: b.wav\\x7f\\x9b.wav: encrypted entry"),
               notice.getText());

    ZelvoStatusText status;
    // ESC ] 0 ; up to the BEL character is the sequence by which a terminal's title is set.
    status.setArchiveName ("/m/\x1b]0;title\x07.zip");
    status.setItemName ("tab\there\r.wav");
    // The archive's full path and the item are joined by "::". Tab and carriage return are escaped
    // like the rest, while the tilde and the accented letter in the next check must pass
    // unchanged.
    EXPECT_EQ (String ("/m/\\x1b]0;title\\x07.zip::tab\\x09here\\x0d.wav"), status.getText());
    EXPECT_EQ (String::fromUTF8 ("plain ~ name \xc3\xa9.wav"), ZelvoStatusText::printable (String::fromUTF8 ("plain ~ name \xc3\xa9.wav")));
}

// The figures of the word at a run's end: an input is converted, or not (an archive with
// an entry not written is not); the folder is the innermost one holding every output,
// or, with none written, every input.
TEST (RunSummary, CountsInputsAndFindsTheFolderOfTheOutputs)
{
    // Takes whole paths, unlike the helper above, because the folder found depends on where input
    // and target lie.
    const auto converted = [] (const char* input, const char* target)
    {
        return Outcome { Outcome::converted, File (input), File (target), {} };
    };
    auto archiveWithFailure = converted ("/m/A/x.zip", "/m/A/x");
    // The kind stays converted; the entry failure alone must move this archive to the not
    // converted side.
    archiveWithFailure.entryFailures.push_back ({ "a.wav", "damaged entry" });

    struct Case { const char* what; std::vector<Outcome> outcomes; const char* counts; const char* folder; };
    // In the sub-folder case the failed input lies in /m, yet the answer is /m/A, as only outputs
    // count once there is one. A file whose tags were left out counts as not converted, but its
    // output still decides the folder. With outputs under /m and /n, only the root holds both. For
    // a folder with nothing to convert the answer is that folder itself, not its parent.
    const Case cases[] = {
        { "one file", { converted ("/m/A/a.wav", "/m/A/a.flac") }, "1 converted, 0 not converted", "/m/A" },
        { "sub-folders", { converted ("/m/A/1/a.wav", "/m/A/1/a.flac"), converted ("/m/A/2/b/c.wav", "/m/A/2/b/c.flac"),
                           outcome (Outcome::failed, "d.wav", "bad") },
          "2 converted, 1 not converted", "/m/A" },
        { "an archive: its folder and packed archive", { converted ("/m/A/x.zip", "/m/A/x") }, "1 converted, 0 not converted", "/m/A" },
        { "an archive with an entry not written", { archiveWithFailure }, "0 converted, 1 not converted", "/m/A" },
        { "a file without all its tags: written, and in the notice",
          { Outcome { Outcome::convertedTagsLeftOut, File ("/m/B/a.wav"), File ("/m/B/a.flac"), "converted, not all tags carried: x" } },
          "0 converted, 1 not converted", "/m/B" },
        { "far apart", { converted ("/m/A/a.wav", "/m/A/a.flac"), converted ("/n/b.wav", "/n/b.flac") }, "2 converted, 0 not converted", "/" },
        { "nothing written", { outcome (Outcome::failed, "a.wav", "bad"), outcome (Outcome::targetExists, "b.wav", "target exists") },
          "0 converted, 2 not converted", "/m" },
        { "a folder with nothing to convert", { Outcome::nothingIn (File ("/m/Album")) }, "0 converted, 1 not converted", "/m/Album" },
    };

    for (auto& c : cases)
    {
        // Counts and folder build up with each add, so every case starts from a new summary.
        ZelvoRunSummary summary;

        for (auto& o : c.outcomes)
            summary.add (o);

        EXPECT_EQ (String (c.counts), summary.getCountsText()) << c.what;
        EXPECT_EQ (String (c.folder), summary.getFolder().getFullPathName()) << c.what;
    }
}
