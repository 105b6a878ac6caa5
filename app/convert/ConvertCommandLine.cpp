/*
 * Turns a list of arguments into one conversion run and an exit code. parse fills ConvertOptions
 * or returns an error text; run then lays those options over the stored settings, gives each input
 * a line in Report, starts the runner and waits for it. Runner threads hand their results to
 * Report, which holds a line back until those before it are known. A stop comes through
 * requestStop, or from Report when the output stream fails; both record a signal in stopSignal,
 * which later decides the exit code. runnerMutex guards the runner pointer that requestStop uses.
 */
#include "app/convert/ConvertCommandLine.h"

#include <csignal>
#include <functional>
#include <optional>
#include <vector>

#include "app/convert/ConvertQuestions.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoInputJob.h"
#include "engine/run/ZelvoRunner.h"
#include "engine/run/ZelvoStatusText.h"
#include "settings/ZelvoSettings.h"

namespace
{
const char* const programName = "zelvo-convert";

// Names come from file systems and archives: nothing of theirs may reach the terminal raw.
String printable (const String& text)
{
    return ZelvoStatusText::printable (text);
}

// An option's value: the rest of "--name=value", or else the next argument.
String optionValue (const StringArray& args, int& i, const std::optional<String>& attached, String& error)
{
    // An attached value may be empty, as in "--format=", and is returned as it is; refusing it is
    // left to the caller's own check.
    if (attached)
        return *attached;

    if (i + 1 >= args.size())
    {
        error = args[i] + " needs a value";
        return {};
    }

    // Moves the caller's index on, so that parse does not read the value again as an argument. The
    // next argument is taken even if it begins with a dash: "--format --quiet" gives "--quiet",
    // which the choice check then refuses.
    return args[++i];
}

// The value of an option that takes one of a few words.
String choiceValue (const String& option, const StringArray& args, int& i, const std::optional<String>& attached,
                    const StringArray& choices, String& error)
{
    auto value = optionValue (args, i, attached, error);

    // An earlier "needs a value" is kept rather than overwritten. The last choice is joined with
    // "or": 0, 1 and 2 become "must be 0, 1 or 2".
    if (error.isEmpty() && ! choices.contains (value))
        error = option + " must be " + choices.joinIntoString (", ", 0, choices.size() - 1)
              + " or " + choices[choices.size() - 1];

    return value;
}

// An input as the user would name it: the argument, or for a file found in a folder, the
// argument and the file's path within the folder.
String nameOfInput (const String& given, const File& folder, const File& input)
{
    // A file given directly is its own input, and its path relative to itself would say nothing
    // useful.
    if (input == folder)
        return given;

    // Trailing slashes go first so that exactly one separates the parts: "music/" with a/b.wav
    // found in it becomes "music/a/b.wav", and "/" becomes "/a/b.wav".
    return given.trimCharactersAtEnd ("/") + "/" + input.getRelativePathFrom (folder);
}

constexpr int maxJobs = 256;

// Reads "--jobs N", "--jobs=N", "-j N" and "-jN". The form and the name are settled before
// optionValue is called, since that may move i on to the value.
int jobsValue (const StringArray& args, int& i, const std::optional<String>& attached, String& error)
{
    const bool joined = ! args[i].startsWith ("--") && args[i].length() > 2;   // -j4 as well as -j 4
    const auto name = args[i].startsWith ("--") ? String ("--jobs") : String ("-j");
    const auto value = joined ? args[i].substring (2) : optionValue (args, i, attached, error);
    const auto jobs = value.getIntValue();

    // The text is checked as well as the number, because getIntValue alone would read "4x" as 4.
    // The length limit keeps out numbers too long for an int; "-j=4" fails too, its value being
    // "=4".
    if (error.isEmpty() && (value.isEmpty() || value.length() > 3 || ! value.containsOnly ("0123456789") || jobs < 1 || jobs > maxJobs))
        error = name + " must be a whole number from 1 to " + String (maxJobs);

    return jobs;
}

// Prints one line per input, in argument order and a folder's inputs in the order of its
// walk, as the workers' results come in.
class Report : public ZelvoRunListener
{
public:
    Report (std::ostream& o, std::ostream& e, bool q, bool progressShown, std::function<void()> whenOutputCloses)
        : out (o), err (e), quiet (q), showProgress (progressShown), onOutputClosed (std::move (whenOutputCloses))
    {
    }

    // Only before the run: the line's place, with what it starts with.
    int addLine (const String& name)
    {
        // The three lists grow together, so one line number indexes them all. No lock is taken
        // here, so a result recorded at the same time could find them being moved in memory.
        names.add (printable (name));
        lines.emplace_back();
        shouldPrint.push_back (false);
        return names.size() - 1;
    }

    void skip (int line, const String& reason)  { record (line, false, "skipped: " + reason); }
    void queued (int line)                      { lineOfJob.push_back (line); }
    bool anyQueued() const                      { return ! lineOfJob.empty(); }

    void inputFinished (int job, const ZelvoJobOutcome& o) override
    {
        using Outcome = ZelvoJobOutcome;
        const auto arg = lineOfJob[(size_t) job];
        const auto target = printable (o.target.getFullPathName());

        // Archives come first because their line also names the packed output and lists what is
        // missing. Only the kind "converted" counts as a success here; an archive converted in any
        // lesser way gets its entry lines and makes the exit status 1.
        if (o.isConverted() && o.input.hasFileExtension ("zip"))
            record (arg, o.kind == Outcome::converted,
                    "unpacked to " + target
                        + (o.outputArchive == File() ? String() : " and packed into " + printable (o.outputArchive.getFullPathName()))
                        + (o.kind == Outcome::converted ? String() : entryLines (o)));
        else if (o.kind == Outcome::converted)
            record (arg, true, "converted to " + target);
        else if (o.kind == Outcome::convertedTagsLeftOut)
            record (arg, false, printable (o.reason));
        else if (o.kind == Outcome::targetExists)
            record (arg, false, "skipped: " + target + " exists (--overwrite yes replaces it)" + entryLines (o));
        else if (o.kind == Outcome::stopped)
            record (arg, false, "stopped: " + target
                                  + (o.input.hasFileExtension ("zip") ? " (only entries converted whole were written)"
                                                                       : " (nothing written)")
                                  + entryLines (o));
        else
            record (arg, false, String (o.isSkipped() ? "skipped: " : "failed: ") + printable (o.reason)
                                  + entryLines (o));
    }

    // One indented line for each archive entry that was not written, as the window lists them,
    // and one for what became of the output archive when it lacks entries.
    static String entryLines (const ZelvoJobOutcome& o)
    {
        String lines;

        for (auto& f : o.entryFailures)
            lines << "\n    " << printable (f.entry) << ": " << printable (f.reason);

        if (o.packingNote.isNotEmpty())
            lines << "\n    " << printable (o.packingNote);

        return lines;
    }

    void warn (const String& message)
    {
        // The same lock as for results and progress, so that a warning from one thread cannot land
        // in the middle of another's line.
        const ScopedLock lock (printLock);
        clearProgressLine();
        err << programName << ": " << printable (message) << std::endl;
    }

    void runProgressed (const RunProgress& p) override
    {
        if (! showProgress)
            return;

        const ScopedLock lock (printLock);
        // Returns to the first column and erases the line before writing, and ends without a
        // newline so that the next text can replace it. A share of 0.426 is shown as " 43% ",
        // padded to keep the width steady.
        err << "\r\x1b[K" << String (roundToInt (p.share() * 100.0f)).paddedLeft (' ', 3) << "% "
            << p.filesDone << " of " << p.files << " files done" << std::flush;
    }

    // Every input the worker never reached.
    bool finish (bool stopped)
    {
        // An empty line marks an input without a result. Filling the gaps also releases finished
        // lines that were waiting behind them, so this has to come after the run has ended.
        for (int line = 0; line < names.size(); ++line)
            if (lines[(size_t) line].isEmpty())
            {
                if (stopped)
                    record (line, false, "stopped before it started (nothing written)");
                else
                    skip (line, ZelvoJobOutcome::notReachedBy ({}).reason);
            }

        const ScopedLock lock (printLock);
        clearProgressLine();
        return allConverted;
    }

private:
    void record (int line, bool converted, const String& text)
    {
        const ScopedLock lock (printLock);
        // The ": " keeps the text from ever being empty, which the loop below and finish rely on
        // to tell a finished line from an open one.
        lines[(size_t) line] = names[line] + ": " + text;
        // A line left out by quiet is still stored, so it does not hold up the lines after it.
        shouldPrint[(size_t) line] = ! (quiet && converted);
        allConverted = allConverted && converted;

        for (; nextToPrint < names.size() && lines[(size_t) nextToPrint].isNotEmpty(); ++nextToPrint)
        {
            if (! shouldPrint[(size_t) nextToPrint])
                continue;

            clearProgressLine();
            out << lines[(size_t) nextToPrint] << std::endl;

            // Nobody reads on: the rest of the run would be work for nobody.
            if (! out.good() && ! outputClosed)
            {
                // Set before the call so that the stop is asked for once, though later lines fail
                // to print as well. The callback runs with printLock held and must not wait for a
                // thread that wants to report.
                outputClosed = true;
                onOutputClosed();
            }
        }
    }

    void clearProgressLine()
    {
        if (showProgress)
            err << "\r\x1b[K" << std::flush;
    }

    std::ostream& out;
    std::ostream& err;
    StringArray names;
    std::vector<String> lines;
    std::vector<bool> shouldPrint;
    // Indexed by the runner's job number, giving the line number; skipped arguments have a line
    // but no entry here.
    std::vector<int> lineOfJob;
    CriticalSection printLock;
    // Every line before this one has been printed or passed over as quiet.
    int nextToPrint = 0;
    bool allConverted = true;
    bool outputClosed = false;
    const bool quiet, showProgress;
    const std::function<void()> onOutputClosed;
};

} // namespace

String ConvertCommandLine::usage()
{
    // The choices and defaults here are plain text, separate from the lists in parse and the
    // values in run; a change to an option has to be made in both places.
    return String ("usage: ") + programName
         + " [--format flac|ogg] [--ogg-quality 0|1|2] [--output-action 0|1|2] [--overwrite yes|no]\n"
           "       [--keep-tags|--no-tags] [--jobs N] [--quiet] FILE|FOLDER...\n"
           "Converts WAV files to the chosen format, FLAC and Ogg Vorbis files to WAV, each beside its source.\n"
           "A ZIP archive is unpacked into the folder beside it named like it, its audio converted there.\n"
           "A folder stands for every such file in it and its sub-folders, in byte order of their names,\n"
           "listed before anything is converted; names that begin with a dot and links to folders are passed over.\n"
           "  --format flac|ogg        what a WAV file becomes\n"
           "  --ogg-quality 0|1|2      Ogg Vorbis quality; for a stereo 44.1 kHz file the encoder aims at\n"
           "                           64, 160 and 500 kbit/s (a tonal test file came out at 68, 167 and 522)\n"
           "  --output-action 0|1|2    0 or 2: an archive's results are also packed into NAME.zelvo.zip\n"
           "                           beside it; 1: not packed\n"
           "  --overwrite yes|no       replace existing targets (default no: an existing target is kept,\n"
           "                           and an archive stops at its first kept target)\n"
           "  --keep-tags, --no-tags   carry titles, artists, ReplayGain, pictures and every other tag over\n"
           "                           to the outputs, or leave them behind (default: the settings, which\n"
           "                           keep none unless asked to)\n"
           "  --jobs N, -j N           convert up to N inputs, or entries of an archive, at a time (default:\n"
           "                           one per online processor); the lines still come in argument order,\n"
           "                           an archive's outputs are those of one at a time, and inputs that\n"
           "                           write the same target are converted one after another\n"
           "  --quiet                  print only what was not converted\n"
           "  --help, --version\n"
           "Each option can also be written --name=value. Options not given come from Zelvo's settings file,\n"
           "$XDG_CONFIG_HOME/zelvo/zelvo.settings (~/.config/zelvo/zelvo.settings when that is unset),\n"
           "which is read and never written.\n"
           "Exit status: 0 all converted, 1 some skipped, failed or converted without all their tags,\n"
           "2 bad usage; 128 plus the signal (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP, 141 output closed) when\n"
           "stopped, nothing cut short kept.\n";
}

String ConvertCommandLine::parse (const StringArray& args, ConvertOptions& options)
{
    // Parsing ends at the first error, with the options before it already stored, so a caller must
    // not use the options when an error is returned.
    String error;
    bool optionsEnded = false;

    for (int i = 0; i < args.size() && error.isEmpty(); ++i)
    {
        // A single "-" counts as a file name, and so does everything after "--", which lets names
        // that begin with a dash be given.
        if (optionsEnded || ! args[i].startsWith ("-") || args[i] == "-")
        {
            options.files.add (args[i]);
            continue;
        }

        // "--name=value" is "--name value".
        auto a = args[i];
        std::optional<String> attached;

        if (a.startsWith ("--") && a.containsChar ('='))
        {
            // Split at the first "=" only, so a value may contain more of them: "--format=a=b"
            // gives the value "a=b".
            attached = a.fromFirstOccurrenceOf ("=", false, false);
            a = a.upToFirstOccurrenceOf ("=", false, false);
        }

        const auto flag = [&] (bool& value)
        {
            value = true;
            if (attached)
                error = a + " takes no value";
        };

        // "--=x" is not the end mark; it falls through to the unknown options.
        if (a == "--" && ! attached)
            optionsEnded = true;
        else if (a == "--help" || a == "-h")
            flag (options.help);
        else if (a == "--version")
            flag (options.version);
        else if (a == "--quiet" || a == "-q")
            flag (options.quiet);
        else if (a == "--format")
            options.format = choiceValue (a, args, i, attached, { "flac", "ogg" }, error);
        else if (a == "--ogg-quality")
            options.oggQuality = choiceValue (a, args, i, attached, { "0", "1", "2" }, error).getIntValue();
        else if (a == "--output-action")
            options.outputAction = choiceValue (a, args, i, attached, { "0", "1", "2" }, error).getIntValue();
        else if (a == "--keep-tags" || a == "--no-tags")
        {
            // Only the check for an attached value is wanted from flag; the choice itself follows
            // from the name. When both options are given, the last one wins.
            bool given = false;
            flag (given);
            options.keepTags = a == "--keep-tags";
        }
        else if (a == "--jobs" || (a.startsWith ("-j") && ! attached))
            options.jobs = jobsValue (args, i, attached, error);
        else if (a == "--overwrite")
            options.overwrite = choiceValue (a, args, i, attached, { "yes", "no" }, error) == "yes";
        else
            error = "unknown option " + args[i];
    }

    // Help and version need no files, but an error elsewhere still comes before them.
    if (error.isEmpty() && options.files.isEmpty() && ! options.help && ! options.version)
        error = "no files given";

    return error;
}

ConvertCommandLine::ConvertCommandLine (std::ostream& o, std::ostream& e, bool progress)
    : out (o), err (e), showProgress (progress)
{
}

void ConvertCommandLine::requestStop (int signal)
{
    // The signal is noted before the lock is taken. If the run has not started, runWhileStoppable
    // will see the signal; if it has, the runner is set and can be stopped here.
    noteStop (signal);
    const std::lock_guard<std::mutex> lock (runnerMutex);

    if (runner != nullptr)
        runner->stop();
}

void ConvertCommandLine::noteStop (int signal)
{
    int none = 0;
    // Replaces only 0, so the first signal stays: Ctrl-C followed by a closed output still ends
    // with 130, not 141.
    stopSignal.compare_exchange_strong (none, signal);
}

int ConvertCommandLine::run (const StringArray& args, const File& settingsFile)
{
    ConvertOptions options;
    auto error = parse (args, options);

    // One line, which a script can show as it is; the usage text is one option away.
    if (error.isNotEmpty())
    {
        err << programName << ": " << printable (error) << " (see --help)" << std::endl;
        return badUsage;
    }

    if (options.help)
    {
        out << usage() << "Settings file: " << settingsFile.getFullPathName() << "\n";
        return allConverted;
    }

    if (options.version)
    {
        out << programName << " " << JUCE_APPLICATION_VERSION_STRING << "\n";
        return allConverted;
    }

    const ZelvoSettings stored (settingsFile, ZelvoSettings::Persistence::readOnly);
    ZelvoFixedSettings settings;
    // Options given on the command line win, each on its own; the others come from the settings
    // file.
    settings.encodeFormat = options.format.isNotEmpty() ? options.format : stored.getEncodeFormat();
    settings.oggQuality = options.oggQuality.value_or (stored.getOggQuality());
    settings.outputAction = options.outputAction.value_or (stored.getOutputAction());
    settings.keepTags = options.keepTags.value_or (stored.getKeepTags());
    settings.bufferSize = stored.getBufferSize();
    // Keeps the promise in the usage text that nothing cut short is kept.
    settings.keepStoppedPart = false;

    const bool progress = showProgress && ! options.quiet;
    // The report needs a way to stop the runner, and the runner needs the report to be
    // constructed, so the callback reaches the runner through this pointer, filled in below.
    ZelvoRunner* running = nullptr;
    // On a runner thread, within the runner's report: the run is stopped directly,
    // not through requestStop, whose lock the starting thread may hold.
    Report report (out, err, options.quiet, progress, [this, &running]
    {
        noteStop (SIGPIPE);
        running->stop();
    });
    ConvertQuestions questions (options.overwrite, [&report] (const String& m) { report.warn (m); });
    ZelvoRunner run (settings, questions, report, options.jobs.value_or (ZelvoRunner::onlineProcessors()));
    // Has to be set before the loop: a skipped argument can print at once, and if the output is
    // closed by then the callback already uses the pointer.
    running = &run;
    const auto cwd = File::getCurrentWorkingDirectory();

    for (auto& given : options.files)
    {
        const auto file = ZelvoPaths::fromArgument (cwd, given);

        if (! ZelvoInputJob::acceptsInput (file))
        {
            // Gets a line like an accepted input, so it appears in its place in argument order,
            // and it makes the exit status 1.
            report.skip (report.addLine (given), "not a WAV, FLAC, Ogg or ZIP file");
            continue;
        }

        for (auto& input : run.addFile (file))
            report.queued (report.addLine (nameOfInput (given, file, input)));
    }

    // When every argument was skipped there is nothing to start, and the lines have already been
    // printed.
    if (report.anyQueued())
    {
        run.setPriority (stored.getWorkerPriority());
        runWhileStoppable (run);
    }

    const bool allDone = report.finish (stopSignal != 0);

    // As a shell reports a program ended by the signal: 128 plus its number.
    if (stopSignal != 0)
        return stoppedBySignal + stopSignal;

    return allDone ? allConverted : notAllConverted;
}

void ConvertCommandLine::runWhileStoppable (ZelvoRunner& run)
{
    {
        const std::lock_guard<std::mutex> lock (runnerMutex);

        // Checked under the lock that requestStop takes, so a stop is either seen here or finds
        // the runner already started.
        if (stopSignal != 0)
            return;

        runner = &run;
        run.start();
    }

    // Waits without the lock; holding it would keep requestStop from reaching the runner until the
    // run was over.
    run.waitForEnd (-1);
    const std::lock_guard<std::mutex> lock (runnerMutex);
    // Cleared under the lock before the runner goes out of scope in run, so a late requestStop
    // cannot call a destroyed object.
    runner = nullptr;
}
