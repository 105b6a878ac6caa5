#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "engine/run/ZelvoWorkerThread.h"

namespace fixtures
{
// Answers the engine's questions as scripted and keeps what was asked. Safe to
// read while the worker runs.
class ScriptedQuestions : public ZelvoUserQuestions
{
public:
    Answer answer = no;
    bool stopWhenAsked = false;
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
class RecordedOutcomes : public ZelvoWorkerThread::JobListener
{
public:
    void jobFinished (int index, const ZelvoWorkerThread::JobOutcome& outcome) override;

    std::vector<ZelvoWorkerThread::JobOutcome> all() const;
    // "file-name converted|skipped|failed", in order.
    StringArray names() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<ZelvoWorkerThread::JobOutcome> outcomes;
};
} // namespace fixtures
