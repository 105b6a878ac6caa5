/*
 * Stands in for the user and the run listener while a worker converts files, so a test can script
 * replies and check what was reported. The worker's calls append to lists under a mutex, and the
 * getters return copies taken under the same mutex, so a test can read them mid-run. Set the
 * answer and the callbacks before the worker starts, since assigning them takes no lock.
 */
#include "EngineFakes.h"

namespace fixtures
{
ZelvoUserQuestions::Answer ScriptedQuestions::confirmOverwrite (const File& target, Thread&)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        askedNames.add (target.getFileName());

        // The mutex is held while the probe runs, so a probe must not call this object's getters
        // or clear(): the mutex is not recursive.
        if (probe)
            probes.add (probe());
    }

    // Runs unlocked, so the callback may use the getters. It can also change the answer to this
    // very question, which is read afterwards.
    if (whenAsked)
        whenAsked();

    return answer;
}

void ScriptedQuestions::showWarning (const String& message, Thread&)
{
    const std::lock_guard<std::mutex> lock (mutex);
    warningTexts.add (message);
}

void ScriptedQuestions::showInformation (const String& title, const String& message, Thread&)
{
    const std::lock_guard<std::mutex> lock (mutex);
    noticeTexts.add (title + "|" + message);
}

StringArray ScriptedQuestions::asked() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return askedNames;
}

StringArray ScriptedQuestions::probed() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return probes;
}

StringArray ScriptedQuestions::warnings() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return warningTexts;
}

StringArray ScriptedQuestions::notices() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return noticeTexts;
}

void ScriptedQuestions::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    askedNames.clear();
    probes.clear();
    warningTexts.clear();
    noticeTexts.clear();
}

void RecordedOutcomes::inputFinished (int, const ZelvoJobOutcome& outcome)
{
    const std::lock_guard<std::mutex> lock (mutex);
    outcomes.push_back (outcome);
}

std::vector<ZelvoJobOutcome> RecordedOutcomes::all() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return outcomes;
}

StringArray RecordedOutcomes::names() const
{
    using Outcome = ZelvoJobOutcome;
    StringArray lines;

    // all() takes the lock itself and returns a copy, so names() must not lock first.
    for (auto& o : all())
        lines.add (o.input.getFileName() + " "
                   + (o.kind == Outcome::converted ? "converted" : o.isSkipped() ? "skipped" : "failed"));

    return lines;
}

void RecordedOutcomes::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    outcomes.clear();
}
} // namespace fixtures
