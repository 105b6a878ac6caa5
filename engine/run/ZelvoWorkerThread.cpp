/*
 * Wraps one ZelvoRunner per run behind a thread-like interface. Files are collected while idle;
 * startThread() builds a fresh runner, hands it the files and starts it. The runner reports back
 * through the listener methods below, which move the shown input on, send change messages and pass
 * outcomes to the job listener.
 */
#include "engine/run/ZelvoWorkerThread.h"

#include "engine/run/ZelvoInputJob.h"

ZelvoWorkerThread::ZelvoWorkerThread (const ZelvoConversionSettings* s, ZelvoUserQuestions& q)
    : settings (s), questions (q)
{
    // The runner keeps a reference to these settings, so they must outlive every run.
    jassert (settings != nullptr);
}

ZelvoWorkerThread::~ZelvoWorkerThread()
{
    if (runner == nullptr)
        return;

    // A forced stop would abort the process; every conversion ends within one block.
    runner->stop();

    // The handler gets its chance before the reset, because the runner's destructor waits for its
    // threads again, this time without a limit.
    if (! runner->waitForEnd (destructionWaitMs) && stuckHandler)
        stuckHandler();

    runner.reset();
}

void ZelvoWorkerThread::setStuckHandler (std::function<void()> handler)
{
    jassert (! isThreadRunning());
    stuckHandler = std::move (handler);
}

void ZelvoWorkerThread::addFile (const File& file)
{
    jassert (! isThreadRunning());
    files.add (file);
}

// The list survives a run, so starting again without this converts the same files again.
void ZelvoWorkerThread::clearFiles()
{
    if (! isThreadRunning())
        files.clear();
}

void ZelvoWorkerThread::setJobListener (ZelvoRunListener* listener)
{
    jassert (! isThreadRunning());
    jobListener = listener;
}

ZelvoRunListener::InputProgress ZelvoWorkerThread::shownProgress() const
{
    if (runner == nullptr || runner->getNumInputs() == 0)
        return {};

    // After the last input, the last one stays shown as it ended.
    return runner->getInputProgress (jmin ((int) shownInput, runner->getNumInputs() - 1));
}

float ZelvoWorkerThread::getProgress() const   { return shownProgress().progress; }
int64 ZelvoWorkerThread::getPosition() const   { return shownProgress().position; }
int64 ZelvoWorkerThread::getLength() const     { return shownProgress().length; }
String ZelvoWorkerThread::getStatusText() const { return shownProgress().status; }

// Only stored here: a change during a run takes effect at the next startThread().
void ZelvoWorkerThread::setPriority (int zeroToTen)  { priority = zeroToTen; }

bool ZelvoWorkerThread::startThread()
{
    if (isThreadRunning())
        return false;

    // The run before has ended and told all it had to.
    runner.reset();

    shownInput = 0;
    runner = std::make_unique<ZelvoRunner> (*settings, questions, static_cast<ZelvoRunListener&> (*this),
                                            ZelvoRunner::onlineProcessors());
    runner->setPriority (priority);

    // A folder may become several inputs, so input numbers in the callbacks don't index this list.
    for (auto& file : files)
        runner->addFile (file);

    return runner->start();
}

bool ZelvoWorkerThread::isThreadRunning() const
{
    return runner != nullptr && runner->isRunning();
}

void ZelvoWorkerThread::signalThreadShouldExit()
{
    if (runner != nullptr)
        runner->stop();
}

bool ZelvoWorkerThread::waitForThreadToExit (int milliseconds)
{
    return runner == nullptr || runner->waitForEnd (milliseconds);
}

bool ZelvoWorkerThread::acceptsInput (const File& file)
{
    return ZelvoInputJob::acceptsInput (file);
}

void ZelvoWorkerThread::inputProgressed (int input, const InputProgress&)
{
    if (input != shownInput)
        return;

    const auto now = Time::getMillisecondCounter();

    // Progress inside the interval is dropped, not queued; inputFinished() sends its message
    // regardless.
    if (now - lastShownProgressMs.load() < shownProgressIntervalMs)
        return;

    lastShownProgressMs = now;
    sendChangeMessage();
}

void ZelvoWorkerThread::inputFinished (int input, const ZelvoJobOutcome& outcome)
{
    // The next input may be well under way, or done: it is shown as it stands now.
    shownInput = input + 1;
    sendChangeMessage();

    if (jobListener != nullptr)
        jobListener->inputFinished (input, outcome);
}

void ZelvoWorkerThread::runFinished (bool stopped)
{
    if (jobListener != nullptr)
        jobListener->runFinished (stopped);
}
