#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>

class ZelvoRunner;

using namespace juce;

struct ConvertOptions
{
    String format;                  // empty: the settings' encode format
    std::optional<int> oggQuality;  // none: the settings' Ogg quality
    std::optional<int> outputAction;  // none: the settings' output action
    std::optional<bool> keepTags;     // none: the settings' choice
    std::optional<int> jobs;        // none: one per online processor
    bool overwrite = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    StringArray files;
};

// zelvo-convert: converts its arguments as a drop on the window would, with the
// same runner, several inputs at a time, reading the settings file but never
// writing it.
class ConvertCommandLine
{
public:
    // A run stopped by a signal, or by its standard output closing (SIGPIPE), ends
    // with stoppedBySignal plus the signal's number.
    enum ExitCode { allConverted = 0, notAllConverted = 1, badUsage = 2, stoppedBySignal = 128 };

    // Returns what is wrong with the arguments, or an empty string.
    static String parse (const StringArray& args, ConvertOptions& options);
    static String usage();

    // showProgress: draw a progress line on `err` (meant for terminals).
    ConvertCommandLine (std::ostream& out, std::ostream& err, bool showProgress);

    int run (const StringArray& args, const File& settingsFile);

    // Stops the run under way, or the next one, each conversion within one block,
    // leaving nothing of a cut-short conversion; run() then returns 128 plus the
    // first signal asked for. Any thread.
    void requestStop (int signal);

private:
    void runWhileStoppable (ZelvoRunner& run);
    void noteStop (int signal);

    std::ostream& out;
    std::ostream& err;
    const bool showProgress;

    std::mutex runnerMutex;
    ZelvoRunner* runner = nullptr;   // while a run is under way
    std::atomic<int> stopSignal { 0 };
};
