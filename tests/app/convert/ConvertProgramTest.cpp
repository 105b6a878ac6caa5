#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFixtures.h"
#include "ZipFixtures.h"
#include "app/convert/ConvertCommandLine.h"
#include "engine/files/ZelvoPaths.h"

using namespace fixtures;

extern char** environ;

namespace
{
// The real zelvo-convert in a folder of its own, with no display, its own settings
// and home folders, its output in files; how it ended is the raw wait status,
// so that an end by a signal shows as one.
class Program
{
public:
    TempFolder dir, config, home;
    bool unprivileged = false;   // run as nobody when the test runs as root

    ~Program()
    {
        closeOutput();

        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    // `pipedOutput`: standard output is a pipe whose reading end the test holds (closeOutput).
    void start (const StringArray& args, bool pipedOutput = false)
    {
        std::vector<std::string> strings { ZELVO_CONVERT_PATH };

        // As the shell passes them: bytes, which need not be UTF-8.
        for (auto& a : args)
            strings.push_back (ZelvoPaths::native (a));

        std::vector<std::string> environment { "XDG_CONFIG_HOME=" + config.folder.getFullPathName().toStdString(),
                                               "HOME=" + home.folder.getFullPathName().toStdString() };

        for (auto** e = environ; *e != nullptr; ++e)
            if (! String (*e).startsWith ("DISPLAY=") && ! String (*e).startsWith ("HOME=")
                && ! String (*e).startsWith ("XDG_CONFIG_HOME="))
                environment.push_back (*e);

        // Everything the child needs is made before fork: after it, only calls safe in a signal handler.
        const auto argv = pointers (strings);
        const auto envp = pointers (environment);
        const auto folder = dir.folder.getFullPathName().toStdString();
        const auto outPath = (config.folder.getChildFile ("out")).getFullPathName().toStdString();
        const auto errPath = (config.folder.getChildFile ("err")).getFullPathName().toStdString();

        int pipeEnds[2] = { -1, -1 };

        if (pipedOutput && ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return;

        pid = ::fork();

        if (pid != 0)
        {
            ::close (pipeEnds[1]);
            outputReader = pipeEnds[0];
            return;
        }

        for (auto s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })   // a test runner may have left them ignored
            std::signal (s, SIG_DFL);

        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (::chdir (folder.c_str()) != 0 || out < 0 || err < 0 || ::dup2 (pipedOutput ? pipeEnds[1] : out, 1) < 0
            || ::dup2 (err, 2) < 0)
            ::_exit (120);

        if (unprivileged && ::geteuid() == 0
            && (::setgroups (0, nullptr) != 0 || ::setgid (nobody) != 0 || ::setuid (nobody) != 0))
            ::_exit (122);

        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (121);
    }

    // The wait status, or nothing while it still runs after `seconds`.
    std::optional<int> wait (double seconds)
    {
        for (auto end = Time::getMillisecondCounterHiRes() + seconds * 1000.0; Time::getMillisecondCounterHiRes() < end;)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return status;
            }

            Thread::sleep (20);
        }

        return std::nullopt;
    }

    void signal (int number)
    {
        if (pid > 0)   // never -1: that would reach every process of the user
            ::kill (pid, number);
    }

    bool isRunning() const  { return pid > 0; }

    // As `| head -1` does once it has its line, or a reader that died.
    void closeOutput()
    {
        if (outputReader >= 0)
            ::close (outputReader);

        outputReader = -1;
    }

    String output() const  { return config.folder.getChildFile ("out").loadFileAsString(); }
    String errors() const  { return config.folder.getChildFile ("err").loadFileAsString(); }

    // Temporary files the program left in its folder.
    StringArray leftovers() const
    {
        StringArray names;

        for (auto& f : dir.folder.findChildFiles (File::findFiles, true, ".zelvo-*"))
            names.add (f.getFileName());

        return names;
    }

private:
    static std::vector<char*> pointers (std::vector<std::string>& strings)
    {
        std::vector<char*> p;

        for (auto& s : strings)
            p.push_back (s.data());

        p.push_back (nullptr);
        return p;
    }

    static constexpr uid_t nobody = 65534;
    pid_t pid = -1;
    int outputReader = -1;
};

// Long enough that nobody waits for it in a hang, and a normal run is far shorter.
const double hangSeconds = 60.0;
} // namespace

// Opening a FIFO waits for a writer, forever; a device is no file to convert.
// Only regular files are inputs, and the rest of the run goes on.
TEST (ConvertProgram, SkipsWhatIsNotARegularFileWithoutBlocking)
{
    Program p;
    ASSERT_EQ (0, ::mkfifo ((p.dir / "song.wav").getFullPathName().toRawUTF8(), 0644));
    ASSERT_EQ (0, ::mkfifo ((p.dir / "album.zip").getFullPathName().toRawUTF8(), 0644));
    ASSERT_TRUE (File ("/dev/null").createSymbolicLink (p.dir / "null.flac", false));
    writeWav (p.dir / "a.wav", tone (1, 1000, 8000));

    for (auto jobs : { "-j1", "-j4" })
    {
        (p.dir / "a.flac").deleteFile();
        p.start ({ jobs, "song.wav", "album.zip", "null.flac", "a.wav" });
        const auto status = p.wait (hangSeconds);
        ASSERT_TRUE (status.has_value()) << jobs << ": still running";

        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 1) << jobs;
        EXPECT_EQ ("song.wav: skipped: not a regular file\nalbum.zip: skipped: not a regular file\n"
                   "null.flac: skipped: not a regular file\na.wav: converted to " + (p.dir / "a.flac").getFullPathName() + "\n",
                   p.output()) << jobs;
    }
}

// For a folder the user can't write, the line names the user's target, never
// our hidden temporary, with the reason of the call that failed: for a file and
// for an archive's entry.
TEST (ConvertProgram, AFolderTheUserCantWriteIsNamedWithTheSystemsReason)
{
    Program p;
    p.unprivileged = true;
    writeWav (p.dir / "a.wav", tone (1, 1000, 8000));
    writeZip (p.dir / "album.zip", { entryFromFile ("b.wav", p.dir / "a.wav") });
    const auto folder = p.dir.folder.getFullPathName().toRawUTF8();
    ASSERT_EQ (0, ::chmod (folder, 0555));   // for root, nobody's rights suffice

    p.start ({ "-j1", "a.wav", "album.zip" });
    const auto status = p.wait (hangSeconds);
    ::chmod (folder, 0755);
    ASSERT_TRUE (status.has_value());

    const auto out = p.output() + p.errors();
    EXPECT_TRUE (out.contains ("a.wav: failed: can't create " + (p.dir / "a.flac").getFullPathName() + ": Permission denied"))
        << out;
    EXPECT_TRUE (out.contains ("can't create " + (p.dir / "album/b.flac").getFullPathName() + ": Permission denied")) << out;
    EXPECT_FALSE (out.contains (".zelvo-")) << out;
    EXPECT_FALSE (out.contains ("No such file or directory")) << out;
}

// A script reads the mistake on standard error and the help on standard output.
TEST (ConvertProgram, SendsAMistakeToStandardErrorAndTheHelpToStandardOutput)
{
    struct Case { StringArray args; int exitCode; const char* out; const char* err; };
    const Case cases[] = {
        { { "--no-such-option", "a.wav" }, 2, "", "zelvo-convert: unknown option --no-such-option (see --help)\n" },
        { { "--ogg-quality" }, 2, "", "zelvo-convert: --ogg-quality needs a value (see --help)\n" },
        { { "--help" }, 0, "usage: zelvo-convert ", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        Program p;
        p.start (c.args);
        const auto status = p.wait (hangSeconds);
        ASSERT_TRUE (status.has_value());
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == c.exitCode) << *status;
        EXPECT_TRUE (p.output().startsWith (c.out) && p.output().isEmpty() == (*c.out == 0)) << p.output();
        EXPECT_EQ (String (c.err), p.errors());
    }
}

// The first signal stops each conversion after its block; the second ends the
// program at once, by that signal, and takes its temporary files with it.
TEST (ConvertProgram, ASecondSignalEndsItAtOnceWithoutLeftovers)
{
    for (auto number : { SIGINT, SIGTERM, SIGHUP })
    {
        Program p;
        // One block for the whole file: the first signal is not heard for a while.
        writeSettingsFile (p.config.folder.getChildFile ("zelvo/zelvo.settings"),
                           values ({ { "defaultBufferSize", "100000000" }, { "defaultEncodeFormat", "ogg" },
                                     { "defaultOggQuality", "2" } }));
        writeWav (p.dir / "a.wav", noise (2, 3000000, 16, 44100));
        p.start ({ "a.wav" });

        while (p.leftovers().isEmpty() && ! p.wait (0.02).has_value()) {}

        // Into its one block, which takes seconds: a stop heard before it would end the run at once.
        Thread::sleep (300);
        ASSERT_TRUE (p.isRunning()) << number << ": ended before it wrote anything";
        p.signal (number);
        Thread::sleep (100);
        p.signal (number);
        const auto status = p.wait (hangSeconds);
        ASSERT_TRUE (status.has_value()) << number;

        EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == number)
            << number << (WIFEXITED (*status) ? ": exited with " + std::to_string (WEXITSTATUS (*status)) : std::string());
        EXPECT_EQ (StringArray(), p.leftovers()) << number;
        EXPECT_FALSE ((p.dir / "a.ogg").exists()) << number;
    }
}

// A terminal's Ctrl-C, a kill, a closed terminal, or a reader of the output that
// went away: every conversion under way stops, nothing cut short stands under a
// target's name, an older target stays as it was, and the exit code tells which
// signal it was as a shell would (128 plus its number).
TEST (ConvertProgram, AStopBySignalOrClosedOutputLeavesNothingCutShort)
{
    struct Case { const char* what; int signal; bool closeOutput; };
    const Case cases[] = {
        { "SIGINT", SIGINT, false }, { "SIGTERM", SIGTERM, false }, { "SIGHUP", SIGHUP, false },
        { "closed output", SIGPIPE, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Program p;
        writeSettingsFile (p.config.folder.getChildFile ("zelvo/zelvo.settings"), values ({ { "defaultBufferSize", "4096" } }));
        writeWav (p.dir / "a.wav", noise (2, 6000000, 16, 44100));
        (p.dir / "a.wav").copyFileTo (p.dir / "b.wav");
        (p.dir / "b.flac").replaceWithText ("older");
        p.start ({ "-j", "2", "--overwrite", "yes", "a.wav", "b.wav" }, c.closeOutput);

        while (p.leftovers().size() < 2 && ! p.wait (0.02).has_value()) {}

        ASSERT_TRUE (p.isRunning()) << "ended before it wrote anything";

        if (c.closeOutput)
            p.closeOutput();
        else
            p.signal (c.signal);

        const auto status = p.wait (hangSeconds);
        ASSERT_TRUE (status.has_value());

        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 128 + c.signal)
            << (WIFEXITED (*status) ? "exited with " + std::to_string (WEXITSTATUS (*status))
                                    : "ended by signal " + std::to_string (WTERMSIG (*status)));
        EXPECT_EQ (StringArray ({ "a.wav", "b.flac", "b.wav" }), p.dir.fileNames());
        EXPECT_EQ (String ("older"), (p.dir / "b.flac").loadFileAsString());

        if (! c.closeOutput)
        {
            EXPECT_EQ ("a.wav: stopped: " + (p.dir / "a.flac").getFullPathName() + " (nothing written)\n"
                       + "b.wav: stopped: " + (p.dir / "b.flac").getFullPathName() + " (nothing written)\n",
                       p.output());
        }
    }
}

// A name is bytes: one that is no UTF-8 (Latin-1 from an older system) converts
// like any other, beside its source under the same bytes, and is shown with the
// bytes that are no UTF-8 escaped.
TEST (ConvertProgram, ConvertsANameThatIsNotUtf8)
{
    Program p;
    const std::string folder = p.dir.folder.getFullPathName().toStdString();
    writeWav (p.dir / "plain.wav", noise (2, 20000, 16, 44100));
    ASSERT_EQ (0, ::rename ((folder + "/plain.wav").c_str(), (folder + "/caf\xe9.wav").c_str()));

    p.start ({ ZelvoPaths::fromNative ("caf\xe9.wav") });
    const auto status = p.wait (hangSeconds);
    ASSERT_TRUE (status.has_value());

    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << *status;
    EXPECT_EQ ("caf\\xe9.wav: converted to " + p.dir.folder.getFullPathName() + "/caf\\xe9.flac\n", p.output());
    ASSERT_EQ (0, ::rename ((folder + "/caf\xe9.flac").c_str(), (folder + "/converted.flac").c_str()));
    EXPECT_TRUE (run ({ "flac", "-s", "-t", (p.dir / "converted.flac").getFullPathName() }));
}

// Arguments are paths as the shell left them: "~" is a name like any other.
TEST (ConvertProgram, TakesAPathStartingWithATildeAsRelative)
{
    Program p;
    const StringArray inputs { "--output-action", "0", "~/u.wav", "~/~.wav", "~/~album.zip", "~" };

    // Not through getChildFile, which would take "~/..." for the home folder of the test itself.
    const auto at = [] (const TempFolder& folder, const char* path) { return File (folder.folder.getFullPathName() + "/" + path); };

    for (auto folder : { &p.dir, &p.home })
    {
        writeWav (at (*folder, "u.wav"), tone (1, 1000, 8000));
        ASSERT_TRUE (at (*folder, "~").createDirectory());
        writeWav (at (*folder, "~/u.wav"), tone (1, 1000, 8000));
        writeWav (at (*folder, "~/~.wav"), tone (1, 1000, 8000));
        writeZip (at (*folder, "~/~album.zip"), { entry ("notes.txt", "text") });
    }

    p.start (inputs);
    ASSERT_TRUE (p.wait (hangSeconds).has_value());

    // The folder "~" comes last, walked as it was before the run: its files once more.
    EXPECT_EQ ("~/u.wav: converted to " + at (p.dir, "~/u.flac").getFullPathName() + "\n"
               + "~/~.wav: converted to " + at (p.dir, "~/~.flac").getFullPathName() + "\n"
               + "~/~album.zip: unpacked to " + at (p.dir, "~/~album").getFullPathName()
               + " and packed into " + at (p.dir, "~/~album.zelvo.zip").getFullPathName() + "\n"
               + "~/u.wav: skipped: " + at (p.dir, "~/u.flac").getFullPathName() + " exists (--overwrite yes replaces it)\n",
               p.output().upToFirstOccurrenceOf ("~/~.wav: skipped", false, false));
    EXPECT_FALSE ((p.home / "u.flac").exists());
    EXPECT_FALSE (at (p.home, "~/u.flac").exists());
    const auto packed = zipListing (at (p.dir, "~/~album.zelvo.zip"));
    EXPECT_TRUE (packed.size() == 1 && packed[0].startsWith ("notes.txt ")) << packed.joinIntoString ("\n");
}

// A folder stands for the files to convert in it and its sub-folders, in byte order of
// the names, each as if given on its own; hidden names and links to folders are passed
// over, and what the run writes (a converted file, an archive's folder and its packed
// archive) is never taken. A folder with nothing to convert says so.
TEST (ConvertProgram, TakesFoldersAsTheFilesInThemInByteOrder)
{
    Program p;
    const auto album = p.dir / "Album";
    const auto other = p.dir / "Other";
    const auto nothing = p.dir / "Nothing";
    // A file of the tree, its folders made.
    const auto in = [] (const File& folder, const char* path)
    {
        const auto file = folder.getChildFile (String::fromUTF8 (path));
        file.getParentDirectory().createDirectory();
        return file;
    };

    for (auto* name : { "a.wav", "b.wav", "z.WAV", "\xc3\xa9.wav", "Disc10/x.wav", ".h.wav", ".hidden/h.wav" })
        writeWav (in (album, name), tone (1, 1000, 8000));

    for (auto* name : { "Disc 2/01.flac", "B.flac" })
        ASSERT_TRUE (run ({ "flac", "-s", "-o", in (album, name).getFullPathName(), album.getChildFile ("a.wav").getFullPathName() }));

    writeZip (album.getChildFile ("pack.zip"), { entryFromFile ("in.wav", album.getChildFile ("a.wav")) });
    album.getChildFile ("_cover.jpg").replaceWithText ("jpeg");
    ASSERT_TRUE (album.getChildFile ("Empty").createDirectory());
    writeWav (in (other, "o.wav"), tone (1, 1000, 8000));
    ASSERT_TRUE (other.createSymbolicLink (album.getChildFile ("linked"), false));
    ASSERT_TRUE (other.getChildFile ("o.wav").createSymbolicLink (album.getChildFile ("link.wav"), false));
    ASSERT_TRUE ((p.dir / "gone.wav").createSymbolicLink (album.getChildFile ("dangling.wav"), false));
    writeWav (in (nothing, ".x.wav"), tone (1, 1000, 8000));
    nothing.getChildFile ("notes.txt").replaceWithText ("text");

    p.start ({ "--output-action", "0", "Album/", "Nothing" });
    const auto status = p.wait (hangSeconds);
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 1);

    const auto converted = [&] (const char* input, const char* output)
    {
        return "Album/" + String::fromUTF8 (input) + ": converted to " + album.getChildFile (String::fromUTF8 (output)).getFullPathName() + "\n";
    };

    EXPECT_EQ (converted ("B.flac", "B.wav") + converted ("Disc 2/01.flac", "Disc 2/01.wav") + converted ("Disc10/x.wav", "Disc10/x.flac")
               + converted ("a.wav", "a.flac") + converted ("b.wav", "b.flac") + converted ("link.wav", "link.flac")
               + "Album/pack.zip: unpacked to " + album.getChildFile ("pack").getFullPathName() + " and packed into "
               + album.getChildFile ("pack.zelvo.zip").getFullPathName() + "\n"
               + converted ("z.WAV", "z.flac") + converted ("\xc3\xa9.wav", "\xc3\xa9.flac")
               + "Nothing: skipped: nothing to convert in Nothing\n",
               p.output());

    EXPECT_TRUE (album.getChildFile ("pack/in.flac").existsAsFile());
    EXPECT_FALSE (album.getChildFile ("pack/in.wav").exists());
    EXPECT_FALSE (album.getChildFile (".h.flac").exists());
    EXPECT_FALSE (album.getChildFile (".hidden/h.flac").exists());
    EXPECT_FALSE (other.getChildFile ("o.flac").exists());
    EXPECT_FALSE (nothing.getChildFile (".x.flac").exists());
    EXPECT_TRUE (run ({ "flac", "-s", "-t", album.getChildFile ("Disc10/x.flac").getFullPathName() }));
}

// A hostile name, of a file or of an archive's entry, reaches the terminal with
// its control characters escaped: it neither clears the screen nor fakes a line.
TEST (ConvertCommandLine, PrintsControlCharactersInNamesEscaped)
{
    TempFolder dir, settings;
    const String clear = "\x1b[2J\x1b[H", fake = "\nx.wav: converted to x.flac";
    writeWav (dir / (clear + "a.wav"), tone (1, 100, 8000));
    writeZip (dir / "album.zip", { { (clear + "b.flac" + fake).toStdString(), MemoryBlock ("fLaC", 4), TestEntry::stored } });
    std::ostringstream out, err;
    const auto a = (dir / (clear + "a.wav")).getFullPathName(), zip = (dir / "album.zip").getFullPathName();

    EXPECT_EQ (ConvertCommandLine::notAllConverted,
               ConvertCommandLine (out, err, false).run ({ "--output-action", "1", a, zip, a + fake },
                                                          settings / "zelvo.settings"));

    const auto shown = [] (const String& s) { return s.replace ("\x1b", "\\x1b").replace ("\n", "\\x0a"); };
    EXPECT_EQ (shown (a) + ": converted to " + shown ((dir / (clear + "a.flac")).getFullPathName()) + "\n"
               + zip + ": failed: 1 of 1 entries not written\n    " + shown (clear + "b.flac" + fake) + ": not a readable FLAC file\n"
               + shown (a + fake) + ": failed: can't open input file\n",
               String (out.str()));
    EXPECT_EQ ("zelvo-convert: Can't open input file: " + shown (a + fake) + "\n", String (err.str()));
}
