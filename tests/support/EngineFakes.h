#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "TestFixtures.h"
#include "engine/run/ZelvoWorkerThread.h"

namespace fixtures
{
// Answers the engine's questions as scripted and keeps what was asked. Safe to
// read while the worker runs.
class ScriptedQuestions : public ZelvoUserQuestions
{
public:
    Answer answer = no;
    // Called after each overwrite question, e.g. to stop the run there.
    std::function<void()> whenAsked;
    // Read when a question comes, e.g. the worker's status text at that moment.
    std::function<String()> probe;

    Answer confirmOverwrite (const File& target, Thread& asker) override;
    void showWarning (const String& message, Thread& asker) override;
    void showInformation (const String& title, const String& message, Thread& asker) override;

    StringArray asked() const;      // target file names, in order
    StringArray probed() const;     // what `probe` said at each question
    StringArray warnings() const;
    StringArray notices() const;    // "title|message"
    void clear();

private:
    mutable std::mutex mutex;
    StringArray askedNames, probes, warningTexts, noticeTexts;
};

// Keeps every outcome the worker reports. Safe to read while the worker runs.
class RecordedOutcomes : public ZelvoRunListener
{
public:
    void inputFinished (int index, const ZelvoJobOutcome& outcome) override;

    std::vector<ZelvoJobOutcome> all() const;
    // "file-name converted|skipped|failed", in order.
    StringArray names() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<ZelvoJobOutcome> outcomes;
};
// The window's worker over one folder of its own, with settings of its own,
// scripted questions and every outcome recorded.
struct FolderWorker
{
    TempFolder dir, settingsDir;
    std::unique_ptr<ZelvoSettings> settings;
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    std::unique_ptr<ZelvoWorkerThread> worker;

    explicit FolderWorker (const String& format = "flac", int bufferSize = 4096)
    {
        settings = settingsWith (settingsDir, values ({ { "defaultEncodeFormat", format },
                                                        { "defaultBufferSize", String (bufferSize) } }));
        worker = std::make_unique<ZelvoWorkerThread> (settings.get(), questions);
        worker->setJobListener (&outcomes);
    }

    // Converts these files of the folder, in this order, and waits for the end.
    void runWith (const StringArray& names)
    {
        worker->clearFiles();

        for (auto& n : names)
            worker->addFile (dir / n);

        ASSERT_TRUE (worker->startThread());
        ASSERT_TRUE (worker->waitForThreadToExit (60000));
    }
};
} // namespace fixtures
