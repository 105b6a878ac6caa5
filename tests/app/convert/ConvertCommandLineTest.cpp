/*
 * Tests the converter from its arguments to its exit code, both inside the test process and as the
 * real program. In process, CommandLine gives ConvertCommandLine string streams and a settings
 * file of its own; the program is started through ChildProcess, or through RunningConvert where a
 * signal must reach it while it works. The tests write their inputs to temporary folders, run,
 * then compare the exit code, the exact text printed and the files left behind. Several FLAC
 * results are also decoded by the flac tool, so that a file which merely exists does not pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TagFixtures.h"
#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "app/convert/ConvertCommandLine.h"

using namespace fixtures;

namespace
{
// Runs the command line in this process. Inputs and settings have separate folders, so a listing
// of dir shows nothing but inputs and what the run wrote beside them.
struct CommandLine
{
    TempFolder dir, settingsDir;
    // Built from settingsDir, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    File settingsFile = settingsDir / "zelvo.settings";
    std::ostringstream out, err;

    // `stopWhen`, when given, is watched from a thread of its own, as a signal would come.
    int run (StringArray args, std::function<bool()> stopWhen = {})
    {
        // Drops the text of the run before, so that a test can call run() several times and
        // compare the output of each run alone.
        out.str ({});
        err.str ({});

        // File names are told from options by their ending, and args is a copy, so the caller's
        // list stays as it was. "a.wav" becomes a full path in dir, while "--format" or the bare
        // value "ogg" passes unchanged. A name without one of these endings would be looked up in
        // the test's own working folder.
        for (auto& a : args)
            if (a.endsWith (".wav") || a.endsWith (".flac") || a.endsWith (".ogg") || a.endsWith (".txt") || a.endsWith (".zip"))
                a = (dir / a).getFullPathName();

        ConvertCommandLine commandLine (out, err, false);
        // Written by this thread and read by the watcher, hence atomic.
        std::atomic<bool> done { false };
        std::thread watcher;

        if (stopWhen)
            watcher = std::thread ([&]
            {
                // Ends when the condition holds or when the run is over, whichever comes first. If
                // the run ended first, the request below comes after run() has returned and can't
                // change its result.
                while (! done && ! stopWhen())
                    Thread::sleep (1);

                commandLine.requestStop (SIGINT);
            });

        const auto result = commandLine.run (args, settingsFile);
        done = true;

        // The watcher refers to commandLine and done, which are locals here, so it must have ended
        // before they go. A std::thread destroyed while still joinable would also terminate the
        // whole test program.
        if (watcher.joinable())
            watcher.join();

        return result;
    }

    // The expected output line for one input. It starts with the full path, since run() has turned
    // the name into one before passing it on.
    String line (const String& name, const String& text) const
    {
        return (dir / name).getFullPathName() + ": " + text + "\n";
    }
};
} // namespace

// Every kind of usage mistake: one line on standard error that names it and points
// at --help, nothing on standard output, exit status 2, nothing converted.
TEST (ConvertCommandLine, BadUsageSaysWhatIsWrongOnOneLineAndExitsWithTwo)
{
    struct Case { StringArray args; const char* error; };
    // "-j257" has its value joined to the option, and "-j", "-2" shows that an argument with a
    // leading dash is still taken as the value. The line feed in the unknown option must come out
    // as the four characters \x0a, or the message would take two lines.
    const Case cases[] = {
        { {}, "no files given" },
        { { "--quiet" }, "no files given" },
        { { "--loud", "a.wav" }, "unknown option --loud" },
        { { "--no-such-option\nx", "a.wav" }, "unknown option --no-such-option\\x0ax" },
        { { "--format" }, "--format needs a value" },
        { { "--output-action" }, "--output-action needs a value" },
        { { "--jobs" }, "--jobs needs a value" },
        { { "--format", "mp3", "a.wav" }, "--format must be flac or ogg" },
        { { "--ogg-quality", "3", "a.wav" }, "--ogg-quality must be 0, 1 or 2" },
        { { "--overwrite", "maybe", "a.wav" }, "--overwrite must be yes or no" },
        { { "--output-action", "3", "a.wav" }, "--output-action must be 0, 1 or 2" },
        { { "-j", "0", "a.wav" }, "-j must be a whole number from 1 to 256" },
        { { "--jobs", "two", "a.wav" }, "--jobs must be a whole number from 1 to 256" },
        { { "-j257", "a.wav" }, "-j must be a whole number from 1 to 256" },
        { { "-j", "-2", "a.wav" }, "-j must be a whole number from 1 to 256" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        CommandLine commandLine;
        // A valid input is there in every case, so a missing a.flac at the end shows that the
        // usage mistake stopped the run, not the lack of something to convert.
        writeWav (commandLine.dir / "a.wav", tone (1, 100, 8000));
        EXPECT_EQ (ConvertCommandLine::badUsage, commandLine.run (c.args));
        EXPECT_EQ ("zelvo-convert: " + String (c.error) + " (see --help)\n", String (commandLine.err.str()));
        EXPECT_EQ (String(), String (commandLine.out.str()));
        EXPECT_FALSE ((commandLine.dir / "a.flac").exists());
    }
}

TEST (ConvertCommandLine, PrintsOneLinePerInputInArgumentOrder)
{
    CommandLine c;
    writeWav (c.dir / "a.wav", tone (1, 100, 8000));
    writeWav (c.dir / "b.wav", tone (1, 100, 8000));
    (c.dir / "b.flac").replaceWithText ("old");
    (c.dir / "notes.txt").replaceWithText ("text");

    // One success among two skips is still notAllConverted. Without --overwrite an existing target
    // is kept, so b.flac must hold "old" afterwards.
    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "notes.txt", "a.wav", "b.wav" }));
    EXPECT_EQ (c.line ("notes.txt", "skipped: not a WAV, FLAC, Ogg or ZIP file")
               + c.line ("a.wav", "converted to " + (c.dir / "a.flac").getFullPathName())
               + c.line ("b.wav", "skipped: " + (c.dir / "b.flac").getFullPathName() + " exists (--overwrite yes replaces it)"),
               String (c.out.str()));
    EXPECT_EQ (String ("old"), (c.dir / "b.flac").loadFileAsString());

    // With --quiet a plain success prints no line. The text "old" is no FLAC stream, so the flac
    // test below can pass only if the file was really replaced.
    EXPECT_EQ (ConvertCommandLine::allConverted, c.run ({ "--overwrite", "yes", "--quiet", "b.wav" }));
    EXPECT_EQ (String(), String (c.out.str()));
    EXPECT_TRUE (run ({ "flac", "-s", "-t", (c.dir / "b.flac").getFullPathName() }));
}

TEST (ConvertCommandLine, AMissingInputEndsTheRunLikeADrop)
{
    CommandLine c;
    writeWav (c.dir / "b.wav", tone (1, 100, 8000));

    // b.wav is a good input, yet it is not converted once the input before it turns out to be
    // missing. It still gets a line of its own, so the output accounts for both.
    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "gone.wav", "b.wav" }));
    EXPECT_EQ (c.line ("gone.wav", "failed: can't open input file") + c.line ("b.wav", "skipped: the run ended before this file"),
               String (c.out.str()));
    EXPECT_TRUE (String (c.err.str()).contains ("Can't open input file: " + (c.dir / "gone.wav").getFullPathName()));
}

// Several inputs at a time, the lines still in argument order: a long first
// input holds back the lines of the short ones after it.
TEST (ConvertCommandLine, JobsKeepTheLinesInArgumentOrder)
{
    // Covers both ways to give the number: "-j3" carries it, while "--jobs" gets "2" as the next
    // argument below.
    for (auto jobs : { "-j3", "--jobs" })
    {
        CommandLine c;
        // Far longer than the others, so that they can be finished while this one is still being
        // encoded. Lines printed as conversions end would then come out in the wrong order.
        writeWav (c.dir / "long.wav", noise (2, 400000, 16, 44100));
        writeWav (c.dir / "b.wav", tone (1, 100, 8000));
        writeWav (c.dir / "c.wav", tone (1, 100, 8000));
        (c.dir / "notes.txt").replaceWithText ("text");
        StringArray args { jobs };

        if (String (jobs) == "--jobs")
            args.add ("2");

        args.addArray ({ "long.wav", "notes.txt", "b.wav", "c.wav" });

        EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run (args)) << jobs;
        EXPECT_EQ (c.line ("long.wav", "converted to " + (c.dir / "long.flac").getFullPathName())
                   + c.line ("notes.txt", "skipped: not a WAV, FLAC, Ogg or ZIP file")
                   + c.line ("b.wav", "converted to " + (c.dir / "b.flac").getFullPathName())
                   + c.line ("c.wav", "converted to " + (c.dir / "c.flac").getFullPathName()),
                   String (c.out.str())) << jobs;
    }
}

// Ctrl-C ends every running conversion, each leaving nothing a script could
// take for a whole file: no part under the target's name, an older target as it was.
TEST (ConvertCommandLine, AStopEndsEveryRunningConversionWithoutAPart)
{
    CommandLine c;
    // Long enough for two conversions to be under way at the same time when the watcher looks.
    writeWav (c.dir / "a.wav", noise (2, 3000000, 16, 44100));
    (c.dir / "a.wav").copyFileTo (c.dir / "b.wav");
    (c.dir / "a.wav").copyFileTo (c.dir / "c.wav");
    (c.dir / "b.flac").replaceWithText ("older");
    // The pattern ".*" matches names with a leading dot, which the temporary files of running
    // conversions have. Two of them mean that both jobs have begun to write, while c.wav still
    // waits for a free one.
    auto bothRunning = [&] { return c.dir.folder.findChildFiles (File::findFiles, false, ".*").size() >= 2; };
    const auto stopped = [&c] (const char* target) { return "stopped: " + (c.dir / target).getFullPathName() + " (nothing written)"; };

    // The exit code is the base plus the signal's number, as a shell reports it: 128 + 2 = 130 for
    // SIGINT.
    EXPECT_EQ (ConvertCommandLine::stoppedBySignal + SIGINT,
               c.run ({ "-j", "2", "--overwrite", "yes", "a.wav", "b.wav", "c.wav" }, bothRunning));
    EXPECT_EQ (c.line ("a.wav", stopped ("a.flac")) + c.line ("b.wav", stopped ("b.flac"))
               + c.line ("c.wav", "stopped before it started (nothing written)"),
               String (c.out.str()));
    // The three inputs and the older target, and nothing else: a.flac must be missing because
    // a.wav was stopped before its end.
    EXPECT_EQ (StringArray ({ "a.wav", "b.flac", "b.wav", "c.wav" }), c.dir.fileNames());
    EXPECT_EQ (String ("older"), (c.dir / "b.flac").loadFileAsString());
}

// One target reached through a link to its folder is still one target: the
// inputs run one after another, and the second finds it written.
TEST (ConvertCommandLine, TargetsReachedThroughALinkedFolderAreOneTarget)
{
    CommandLine c;
    ASSERT_TRUE ((c.dir / "real").createDirectory());
    // Makes "link" point to "real", so that real/x.flac and link/x.flac are two paths to one file.
    ASSERT_TRUE ((c.dir / "real").createSymbolicLink (c.dir / "link", false));
    writeWav (c.dir / "real/x.wav", noise (2, 400000, 16, 44100));

    // Two jobs would allow both inputs to start at once. Comparing the targets as text would miss
    // that they are the same, and both conversions would then write to one file.
    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "-j", "2", "real/x.wav", "link/x.wav" }));
    EXPECT_EQ (c.line ("real/x.wav", "converted to " + (c.dir / "real/x.flac").getFullPathName())
               + c.line ("link/x.wav", "skipped: " + (c.dir / "link/x.flac").getFullPathName()
                                        + " exists (--overwrite yes replaces it)"),
               String (c.out.str()));
    EXPECT_TRUE (run ({ "flac", "-s", "-t", (c.dir / "real/x.flac").getFullPathName() }));
}

// Options override the settings file for this run only; the file is never written.
TEST (ConvertCommandLine, TakesWhatIsNotGivenFromTheSettingsWithoutWritingThem)
{
    CommandLine c;
    const String stored = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"defaultEncodeFormat\" val=\"ogg\"/>\n  <VALUE name=\"defaultOggQuality\" val=\"2\"/>\n"
                          "</PROPERTIES>\n";
    // The last argument sets the line ending. JUCE writes "\r\n" by default, and the comparison
    // with stored at the end of the test would then fail.
    c.settingsFile.replaceWithText (stored, false, false, "\n");
    writeWav (c.dir / "a.wav", tone (2, 20000, 44100));

    EXPECT_EQ (ConvertCommandLine::allConverted, c.run ({ "a.wav" }));
    EXPECT_TRUE ((c.dir / "a.ogg").existsAsFile());
    // The size at the stored quality, 2. The next run must give a smaller file, which shows that
    // its --ogg-quality 0 took effect.
    const auto high = (c.dir / "a.ogg").getSize();

    // Only the quality is given, so the format still comes from the settings and the target is
    // a.ogg again, which is why --overwrite is needed.
    EXPECT_EQ (ConvertCommandLine::allConverted, c.run ({ "--overwrite", "yes", "--ogg-quality", "0", "a.wav" }));
    EXPECT_LT ((c.dir / "a.ogg").getSize(), high);

    // The target is now a.flac, which does not exist yet, so this run needs no --overwrite.
    EXPECT_EQ (ConvertCommandLine::allConverted, c.run ({ "--format", "flac", "a.wav" }));
    EXPECT_TRUE ((c.dir / "a.flac").existsAsFile());
    EXPECT_EQ (stored, c.settingsFile.loadFileAsString());
}

// Tags are kept as the settings say unless an option decides for the run.
TEST (ConvertCommandLine, KeepsTagsAsTheSettingsOrTheOptionsSay)
{
    CommandLine c;
    writeWav (c.dir / "s.wav", tone (2, 20000, 44100));
    // The source is made with the flac tools, so its title does not depend on the code under test.
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (c.dir / "a.flac").getFullPathName(), (c.dir / "s.wav").getFullPathName() }));
    ASSERT_TRUE (run ({ "metaflac", "--set-tag=TITLE=kept", (c.dir / "a.flac").getFullPathName() }));
    // Looks for the bytes "TIT2", the name of the title frame in an ID3v2 tag, anywhere in the
    // converted WAV. std::search returns the end of the range when there is no match.
    auto titleKept = [&]
    {
        MemoryBlock wav;
        (c.dir / "a.wav").loadFileAsData (wav);
        const auto* begin = static_cast<const char*> (wav.getData());
        const std::string title ("TIT2");
        return std::search (begin, begin + wav.getSize(), title.begin(), title.end()) != begin + wav.getSize();
    };

    struct Case { const char* setting; StringArray options; bool kept; };

    // The first two cases let the setting decide. The last two set an option against it, and the
    // option must win: "1" with --no-tags drops the title, "0" with --keep-tags keeps it.
    for (auto& [setting, options, kept] : { Case { "0", {}, false }, Case { "1", {}, true },
                                            Case { "1", { "--no-tags" }, false }, Case { "0", { "--keep-tags" }, true } })
    {
        writeSettingsFile (c.settingsFile, values ({ { "defaultKeepTags", setting } }));
        auto args = options;
        // Each round writes the same a.wav, so without --overwrite the second round would be
        // skipped and its check would look at the file of the first.
        args.addArray ({ "--overwrite", "yes", "a.flac" });
        EXPECT_EQ (ConvertCommandLine::allConverted, c.run (args));
        EXPECT_EQ (kept, titleKept()) << "defaultKeepTags=" << setting << " " << options.joinIntoString (" ");
    }
}

// A 17 MiB field can't go into a FLAC comment block, whose length has 24 bits: the
// FLAC is written without it, sound, and its line says so, with --quiet too.
TEST (ConvertCommandLine, NamesTheTagsThatCouldNotBeCarried)
{
    CommandLine c;
    writeWav (c.dir / "a.wav", tone (2, 20000, 44100));
    // 17 << 20 is 17825792 bytes, while a length of 24 bits ends at 16777215.
    const auto huge = String::repeatedString ("x", 17 << 20);
    // The short TITLE beside the huge COMMENT shows that just the field which doesn't fit is left
    // out, not the whole set of tags.
    appendChunks (c.dir / "a.wav", { id3Chunk ({ { "TITLE", { "t" } }, { "COMMENT", { huge } } }) });
    const auto flac = (c.dir / "a.flac").getFullPathName();

    // The FLAC is written, yet the result is notAllConverted, so that a script can notice the loss
    // from the exit code alone.
    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "--keep-tags", "--format", "flac", "--quiet", "a.wav" }));
    EXPECT_EQ (c.line ("a.wav", "converted, not all tags carried: the field COMMENT of 17.0 MB: the comments pass "
                                "the 16.0 MB a FLAC block holds"),
               String (c.out.str()));
    EXPECT_TRUE (run ({ "flac", "-s", "-t", flac }));
    String listing, tags;
    EXPECT_TRUE (run ({ "metaflac", "--list", flac }, &listing));
    EXPECT_TRUE (run ({ "metaflac", "--export-tags-to=-", flac }, &tags));
    EXPECT_TRUE (tags.contains ("TITLE=t\n")) << tags;
    EXPECT_FALSE (tags.contains ("COMMENT"));
}

// An archive argument is walked like a drop; the option overrides the output action.
TEST (ConvertCommandLine, UnpacksArchivesAndPacksThemAsTheOutputActionSays)
{
    CommandLine c;
    writeWav (c.dir / "s.wav", tone (1, 1000, 8000));
    // One entry to convert and one that is no audio, which has to reach the output as well.
    writeZip (c.dir / "album.zip", { entryFromFile ("Song.wav", c.dir / "s.wav"), entry ("cover.jpg", "jpeg") });
    const auto folder = c.dir / "album";
    const auto packed = c.dir / "album.zelvo.zip";

    // Action 1 unpacks without packing. The folder it leaves is what the next run finds in its
    // way.
    EXPECT_EQ (ConvertCommandLine::allConverted, c.run ({ "--output-action", "1", "album.zip" }));
    EXPECT_EQ (c.line ("album.zip", "unpacked to " + folder.getFullPathName()), String (c.out.str()));
    EXPECT_TRUE (folder.getChildFile ("Song.flac").existsAsFile());
    EXPECT_FALSE (packed.exists());

    // Song.flac from the first run stops this one, and no archive may be packed from a folder the
    // run did not fill.
    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "--output-action", "0", "album.zip" }));
    EXPECT_EQ (c.line ("album.zip", "skipped: " + folder.getChildFile ("Song.flac").getFullPathName()
                                        + " exists (--overwrite yes replaces it)"),
               String (c.out.str()));
    EXPECT_FALSE (packed.exists());

    EXPECT_EQ (ConvertCommandLine::allConverted, c.run ({ "--output-action", "0", "--overwrite", "yes", "album.zip" }));
    EXPECT_EQ (c.line ("album.zip", "unpacked to " + folder.getFullPathName() + " and packed into " + packed.getFullPathName()),
               String (c.out.str()));
    // One entry for the song and one for the cover: the file that is not converted is packed too.
    EXPECT_EQ (2, zipListing (packed).size());
}

// Each entry that was not written is told under its archive's line, with its reason.
TEST (ConvertCommandLine, NamesEachEntryThatWasNotWritten)
{
    CommandLine c;
    // Two entries fail for different reasons: the first has broken compressed data for its 16
    // bytes of text, and x.flac is nothing but the four bytes that open a FLAC file. cover.jpg is
    // written, hence 2 of 3.
    writeZip (c.dir / "album.zip", { entry ("cd1/notes.txt", "will not inflate", TestEntry::brokenDeflate),
                                     entry ("cover.jpg", "jpeg"), { "x.flac", MemoryBlock ("fLaC", 4), TestEntry::stored } });

    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "--output-action", "1", "album.zip" }));
    EXPECT_EQ (c.line ("album.zip", "failed: 2 of 3 entries not written\n"
                                    "    cd1/notes.txt: the entry holds 0 of its 16 bytes\n"
                                    "    x.flac: not a readable FLAC file"),
               String (c.out.str()));
}

// An entry converted without all of its tags is named under its archive's line,
// which no longer reads as a plain success: here INFO items TagLib can't read.
TEST (ConvertCommandLine, NamesEachEntryConvertedWithoutAllItsTags)
{
    CommandLine c;
    writeWav (c.dir / "s.wav", tone (1, 1000, 8000));
    auto info = infoChunk ({ { "INAM", utf8 ("kept") }, { "IART", utf8 ("cut") } });
    const uint32 pastTheList = 1000;
    // The offset 22 skips the list type (4), the head of INAM with its name and size (8), "kept"
    // with its ending zero padded to an even length (6) and the name IART (4). A size of 1000
    // there runs past the end of the chunk.
    memcpy (static_cast<char*> (info.body.getData()) + 4 + 8 + 6 + 4, &pastTheList, 4);   // IART's size
    appendChunks (c.dir / "s.wav", { info });
    writeZip (c.dir / "album.zip", { entryFromFile ("a.wav", c.dir / "s.wav"), entryFromFile ("b.wav", c.dir / "s.wav") });

    // Both entries hold the same damaged WAV, so each must be named, although the audio of both
    // was converted.
    EXPECT_EQ (ConvertCommandLine::notAllConverted, c.run ({ "--keep-tags", "--output-action", "1", "album.zip" }));
    const auto leftOut = String ("converted, not all tags carried: the items of the source's LIST chunk past one that runs "
                                 "past the chunk");
    EXPECT_EQ (c.line ("album.zip", "unpacked to " + (c.dir / "album").getFullPathName() + "\n    a.wav: " + leftOut
                                        + "\n    b.wav: " + leftOut),
               String (c.out.str()));
    EXPECT_TRUE (run ({ "flac", "-s", "-t", (c.dir / "album/a.flac").getFullPathName() }));
}

// The real program, with no display and a settings folder of its own.
TEST (ConvertProgram, RunsHeadlessAndReportsThroughItsExitCode)
{
    TempFolder dir, config;
    writeWav (dir / "a.wav", noise (2, 3000, 24, 96000));
    auto convert = [&] (StringArray args, String& output)
    {
        StringArray command;
        // Takes DISPLAY out of the environment and moves the settings folder, so that neither a
        // screen nor the user's own settings play a part.
        command.addArray ({ "env", "-u", "DISPLAY", "XDG_CONFIG_HOME=" + config.folder.getFullPathName(), ZELVO_CONVERT_PATH });
        command.addArray (args);
        ChildProcess process;
        EXPECT_TRUE (process.start (command, ChildProcess::wantStdOut));
        // Reads until the program closes its output, and only then waits for its end: a program
        // blocked on a full pipe would never finish.
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return (int) process.getExitCode();
    };

    String output;
    // The same command twice: the first run makes a.flac and returns 0, the second finds it there,
    // skips and returns 1. An option without its value gives 2.
    EXPECT_EQ (0, convert ({ (dir / "a.wav").getFullPathName() }, output));
    EXPECT_EQ ((dir / "a.wav").getFullPathName() + ": converted to " + (dir / "a.flac").getFullPathName() + "\n", output);
    EXPECT_EQ (1, convert ({ (dir / "a.wav").getFullPathName() }, output));
    EXPECT_EQ (2, convert ({ "--ogg-quality" }, output));
    EXPECT_EQ (StringArray(), config.fileNames()) << "the settings are read, never written";
}

namespace
{
// The real program, started without a display, its output in a file, so that
// the test can send it a signal and see how fast it ends.
struct RunningConvert
{
    // Set to -1 when there is no process to wait for, as after exitCodeWithin() has collected it.
    // The destructor then leaves it alone.
    pid_t pid = -1;

    RunningConvert (const StringArray& args, const File& configHome, const File& output)
    {
        std::vector<std::string> env;

        // Copies the environment without the two variables, so that the XDG_CONFIG_HOME added
        // below is the single one the program can find.
        for (char** e = environ; *e != nullptr; ++e)
            if (! String (*e).startsWith ("DISPLAY=") && ! String (*e).startsWith ("XDG_CONFIG_HOME="))
                env.push_back (*e);

        env.push_back ("XDG_CONFIG_HOME=" + configHome.getFullPathName().toStdString());
        std::vector<std::string> argv { ZELVO_CONVERT_PATH };

        for (auto& a : args)
            argv.push_back (a.toStdString());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The child opens the file as its standard output before the program starts. Standard
        // error is not redirected and stays that of the test.
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Gives the list of C strings, closed by a null pointer, that argv and envp must be. The
        // pointers lead into the strings of v, so v must neither change nor go away before the
        // program is started.
        const auto pointers = [] (std::vector<std::string>& v)
        {
            std::vector<char*> p;

            for (auto& s : v)
                p.push_back (s.data());

            p.push_back (nullptr);
            return p;
        };
        auto argp = pointers (argv), envp = pointers (env);
        posix_spawn (&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
    }

    ~RunningConvert()
    {
        // Reached with a live process when an ASSERT leaves the test early. SIGKILL can't be
        // caught, so the wait after it ends, and it collects the child so that no zombie stays
        // behind.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    // The exit code once the program has ended within the time, or none.
    std::optional<int> exitCodeWithin (int milliseconds)
    {
        for (const auto end = Time::getMillisecondCounter() + (uint32) milliseconds; Time::getMillisecondCounter() < end;)
        {
            int status = 0;

            // With WNOHANG the call returns 0 at once while the program runs, so the loop can keep
            // to its time limit.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                // Once collected, the number may be given to another process, which the destructor
                // must not kill.
                pid = -1;
                // An end by a signal is turned into a shell's number, so a program killed by
                // SIGKILL, number 9, gives 137.
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }

            Thread::sleep (10);
        }

        return std::nullopt;
    }
};
} // namespace

// Ctrl-C while a large entry is being packed ends the add within a block: the
// program ends at once, as after any stop, and the output archive, which would
// lack the entry, is not written; no temporary file is left.
TEST (ConvertProgram, CtrlCWhilePackingALargeEntryEndsAtOnce)
{
    TempFolder dir, config;
    const auto archive = dir / "album.zip";
    // 192 MiB take long enough to pack for the signal to arrive midway, and random bytes can't be
    // made smaller by compression.
    ASSERT_TRUE (run ({ "python3", "-c",
                        "import os, sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('first.txt', 'first')\n"
                        "    z.writestr('big.bin', os.urandom(192 << 20))\n",
                        archive.getFullPathName() }));
    // Kept out of dir, whose exact contents are checked at the end. That is why output.txt is
    // expected in config below.
    const auto output = config / "output.txt";
    RunningConvert convert ({ "--output-action", "0", archive.getFullPathName() }, config.folder, output);
    ASSERT_GT (convert.pid, 0);

    // Packing has begun once a hidden file of more than 8 MiB lies directly in dir. The search
    // does not go into sub-folders, so files still being unpacked into album don't count.
    const auto packing = [&dir]
    {
        for (auto& f : dir.folder.findChildFiles (File::findFiles, false, ".*", File::FollowSymlinks::no))
            if (f.getSize() > (8 << 20))
                return true;

        return false;
    };

    while (! packing())
    {
        // Keeps the loop from running forever if the program ends early, and the wait inside also
        // paces the polling.
        ASSERT_FALSE (convert.exitCodeWithin (1).has_value()) << "ended before it packed";
    }

    ::kill (convert.pid, SIGINT);
    const auto code = convert.exitCodeWithin (2000);

    ASSERT_TRUE (code.has_value()) << "still packing 2 s after Ctrl-C";
    EXPECT_EQ (ConvertCommandLine::stoppedBySignal + SIGINT, *code);
    // Unlike a single file that is stopped, the archive leaves its folder behind, so the line says
    // what may be in it rather than that nothing was written.
    EXPECT_EQ (archive.getFullPathName() + ": stopped: " + (dir / "album").getFullPathName()
                   + " (only entries converted whole were written)\n",
               output.loadFileAsString());
    EXPECT_EQ (StringArray ({ "album", "album.zip" }), dir.fileNames());
    StringArray extracted;

    for (auto& f : (dir / "album").findChildFiles (File::findFilesAndDirectories, false, "*", File::FollowSymlinks::no))
        extracted.add (f.getFileName());

    // A directory listing comes in no fixed order, so the names are sorted before they are
    // compared.
    extracted.sort (false);
    EXPECT_EQ (StringArray ({ "big.bin", "first.txt" }), extracted) << "the copy was complete before packing";
    EXPECT_EQ (StringArray ({ "output.txt" }), config.fileNames()) << "the settings are read, never written";
}
