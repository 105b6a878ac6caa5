#include "engine/run/ZelvoRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/archive/ZelvoOutputArchive.h"
#include "engine/audio/ZelvoFlacDecoder.h"
#include "engine/audio/ZelvoTranscoder.h"
#include "engine/audio/ZelvoWavReader.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/run/ZelvoFolderWalk.h"
#include "engine/run/ZelvoInputJob.h"
#include "engine/run/ZelvoLog.h"
#include "engine/run/ZelvoStatusText.h"

namespace
{
const uint32 runProgressIntervalMs = 100;
const int turnCheckIntervalMs = 50;

// The sample frames an input holds, from its header alone: the share of the run a
// file takes. 0 for archives, for anything that does not open, and for a FLAC
// header without a count, where the framework's reader would decode the whole file
// to count it (and a damaged one for as long as it takes).
int64 framesIn (const File& file)
{
    if (! ZelvoInputJob::isRegularFile (file))
        return 0;

    auto in = ZelvoPaths::openInput (file);

    if (in == nullptr)
        return 0;

    if (file.hasFileExtension ("flac"))
        return ZelvoFlacDecoder (*in).getHeaderLength();

    // Not left to delete the stream on failure: `in` still owns it then.
    std::unique_ptr<AudioFormatReader> reader;

    if (file.hasFileExtension ("wav"))
        reader.reset (ZelvoWavReader::create (in.get()));
    else if (file.hasFileExtension ("ogg"))
        reader.reset (OggVorbisAudioFormat().createReaderFor (in.get(), false));

    if (reader == nullptr)
        return 0;

    in.release();   // the reader owns it now
    return jmax ((int64) 0, reader->lengthInSamples);
}

// What an input writes: its target, or an archive's folder and output archive.
Array<File> writesOf (const File& source, const String& encodeFormat)
{
    if (source.hasFileExtension ("zip"))
        return { ZelvoExtractionFolder (source).getFolder(), ZelvoOutputArchive::destinationFor (source) };

    File target;
    StreamConversion kind;

    if (ZelvoInputJob::targetFor (source, encodeFormat, target, kind))
        return { target };

    return {};
}

bool overlaps (const File& a, const File& b)
{
    return a == b || a.isAChildOf (b) || b.isAChildOf (a);
}

bool anyOverlap (const Array<File>& a, const Array<File>& b)
{
    for (auto& x : a)
        for (auto& y : b)
            if (overlaps (x, y))
                return true;

    return false;
}
} // namespace

// A file by its folder's device and inode and its own name: one file however the
// path to its folder is spelled (a link to the folder, another mount of it).
struct ZelvoRunner::Place
{
    dev_t device = 0;
    ino_t inode = 0;
    String name;
    bool known = false;   // the folder could be looked up

    static Place of (const File& file)
    {
        struct stat folder {};

        if (::stat (ZelvoPaths::native (file.getParentDirectory()).c_str(), &folder) != 0)
            return {};

        return { folder.st_dev, folder.st_ino, file.getFileName(), true };
    }

    static std::vector<Place> of (const Array<File>& files)
    {
        std::vector<Place> places;

        for (auto& f : files)
            places.push_back (of (f));

        return places;
    }

    bool operator== (const Place& other) const
    {
        return known && other.known && device == other.device && inode == other.inode && name == other.name;
    }

    static bool anyShared (const std::vector<Place>& a, const std::vector<Place>& b)
    {
        for (auto& x : a)
            if (std::find (b.begin(), b.end(), x) != b.end())
                return true;

        return false;
    }
};

namespace
{

Thread::Priority threadPriority (int zeroToTen)
{
    return zeroToTen <= 2 ? Thread::Priority::background
         : zeroToTen <= 4 ? Thread::Priority::low
         : zeroToTen == 5 ? Thread::Priority::normal
         : zeroToTen <= 7 ? Thread::Priority::high
                          : Thread::Priority::highest;
}
} // namespace

float ZelvoRunListener::RunProgress::share() const noexcept
{
    if (frames <= 0)
        return files > 0 ? (float) filesDone / (float) files : 0.0f;

    return (float) ((double) framesDone / (double) frames);
}

struct ZelvoRunner::Job
{
    enum class State { waiting, running, finished };

    size_t index = 0;
    File source;
    bool emptyFolder = false;         // a given folder with nothing to convert
    // Hands work to the run's threads: an archive its entries, a FLAC file the
    // check of its audio.
    bool sharesWork = false;
    Array<File> writes;
    std::vector<Place> writePlaces, sourcePlace;   // the same, by folder identity
    std::atomic<int64> frames { 0 };
    State state = State::waiting;     // under stateMutex
    bool vanished = false;            // found missing when it was taken
    bool asksNoMore = false;          // under stateMutex

    std::atomic<int64> position { 0 }, length { 0 };
    std::atomic<float> progress { 0.0f };
    ZelvoStatusText status;
    // Written straight through once every input before it has its outcome told.
    ZelvoLogBlock log;

    std::optional<ZelvoJobOutcome> outcome;   // under deliveryMutex
    std::function<ZelvoJobOutcome()> lastStep;   // left to the committer, if anything
};

// One of the run's threads: takes inputs until none is left, each with its own
// transcoder, and tells the runner of every block.
class ZelvoRunner::Worker : public Thread,
                            private ZelvoTranscoder::Host
{
public:
    Worker (ZelvoRunner& r, int n) : Thread ("runner " + String (n)), runner (r), number (n), transcoder (r.settings, *this) {}

    ~Worker() override
    {
        // The runner waits for its threads before it lets them go.
        jassert (! isThreadRunning());
    }

    void run() override
    {
        // The run's share needs every input's length; one thread reads the headers
        // while the others start converting.
        if (number == 1)
            runner.measureJobs();

        while (auto* job = runner.takeJob (*this))
            runFor (*job, nullptr, [this, job] { runner.runJob (*job, *this); });

        runner.workerEnded();
    }

    ZelvoTranscoder& getTranscoder() noexcept  { return transcoder; }

    // On this thread, for `job`, which may be another than this thread's own.
    // `tasks` are those its conversion may hand out; a side task hands out none,
    // so that no thread waits on work queued behind its own.
    void runFor (Job& job, ZelvoSideTasks* tasks, const std::function<void()>& work)
    {
        const ScopedValueSetter<Job*> forJob (current, &job);
        const ScopedValueSetter<ZelvoSideTasks*> withTasks (sideTasks, tasks);
        work();
    }

private:
    void setPosition (int64 position, int64 length) override
    {
        current->position = position;
        current->length = length;
    }

    void setProgress (float progress) override  { current->progress = progress; }
    void notify() override                      { runner.reportProgress (*current); }
    bool shouldStop() override                  { return threadShouldExit(); }
    ZelvoSideTasks* getSideTasks() override     { return sideTasks; }

    ZelvoRunner& runner;
    const int number;
    ZelvoTranscoder transcoder;
    Job* current = nullptr;
    ZelvoSideTasks* sideTasks = nullptr;
};

// Takes the last step of each input that left one, in the order handed over,
// until none is left and no worker runs; a stop lets it finish them, as each is a
// complete file.
class ZelvoRunner::Committer : public Thread
{
public:
    explicit Committer (ZelvoRunner& r) : Thread ("runner commits"), runner (r) {}

    void run() override
    {
        while (auto* job = runner.takeCommit())
            runner.commitJob (*job);

        runner.workerEnded();
    }

private:
    ZelvoRunner& runner;
};

// The questions of one input: each waits for the input's turn, then goes to the
// front end's questions.
class ZelvoRunner::TurnQuestions : public ZelvoUserQuestions
{
public:
    TurnQuestions (ZelvoRunner& r, size_t j, Worker& w) : runner (r), job (j), worker (w) {}

    Answer confirmOverwrite (const File& target, Thread& asker) override
    {
        if (! runner.waitForTurn (job, worker))
            return cancel;

        return runner.questions.confirmOverwrite (target, asker);
    }

    void showWarning (const String& message, Thread& asker) override
    {
        if (runner.waitForTurn (job, worker))
            runner.questions.showWarning (message, asker);
    }

    void showInformation (const String& title, const String& message, Thread& asker) override
    {
        if (runner.waitForTurn (job, worker))
            runner.questions.showInformation (title, message, asker);
    }

    void showNotConverted (const String& title, const String& list) override
    {
        runner.questions.showNotConverted (title, list);
    }

private:
    ZelvoRunner& runner;
    const size_t job;
    Worker& worker;   // the asker
};

// The side tasks of one input: each runs on whichever thread of the run takes it,
// reporting its progress as the input's.
class ZelvoRunner::JobTasks : public ZelvoSideTasks
{
public:
    JobTasks (ZelvoRunner& r, Job& j, Worker& w) : runner (r), job (j), worker (w) {}

    int getThreads() const override  { return (int) runner.workers.size(); }

    void post (Task task) override
    {
        const std::lock_guard<std::mutex> lock (runner.stateMutex);
        runner.sideTasks.push_back ({ &job, std::move (task) });
        runner.stateChanged.notify_all();
    }

    void helpUntil (const std::function<bool()>& done) override  { runner.helpUntil (worker, done); }

private:
    ZelvoRunner& runner;
    Job& job;
    Worker& worker;
};

ZelvoRunner::ZelvoRunner (const ZelvoConversionSettings& s, ZelvoUserQuestions& q, ZelvoRunListener& l, int threads)
    : settings (s), questions (q), listener (l), threadCount (jmax (1, threads))
{
}

ZelvoRunner::~ZelvoRunner()
{
    stop();
    waitForEnd (-1);
}

Array<File> ZelvoRunner::addFile (const File& file)
{
    if (! file.isDirectory())
    {
        addJob (file, false);
        return { file };
    }

    const auto inputs = ZelvoFolderWalk::inputsIn (file);

    for (auto& input : inputs)
        addJob (input, false);

    if (! inputs.isEmpty())
        return inputs;

    addJob (file, true);
    return { file };
}

void ZelvoRunner::addJob (const File& source, bool emptyFolder)
{
    jassert (workers.empty());
    auto job = std::make_unique<Job>();
    job->index = jobs.size();
    job->source = source;
    job->emptyFolder = emptyFolder;
    jobs.push_back (std::move (job));
}

void ZelvoRunner::setPriority (int zeroToTen)  { priority = zeroToTen; }

int ZelvoRunner::onlineProcessors()
{
    return jmax (1, (int) sysconf (_SC_NPROCESSORS_ONLN));
}

bool ZelvoRunner::start()
{
    jassert (workers.empty());
    ZelvoLog::write ("files:" + String ((int) jobs.size()));
    const auto format = settings.getEncodeFormat();

    for (auto& job : jobs)
    {
        if (! job->emptyFolder)
            job->writes = writesOf (job->source, format);

        job->sharesWork = ! job->emptyFolder && (job->source.hasFileExtension ("zip") || job->source.hasFileExtension ("flac"));

        job->writePlaces = Place::of (job->writes);
        job->sourcePlace = { Place::of (job->source) };
    }

    // The first input's lines go straight through; each later one's once its turn comes.
    if (! jobs.empty())
        jobs.front()->log.release();

    // More threads than inputs would only wait, unless an input keeps them busy
    // with work it hands out.
    const bool anyShares = std::any_of (jobs.begin(), jobs.end(), [] (auto& job) { return job->sharesWork; });
    const int count = anyShares ? threadCount : jmax (1, jmin (threadCount, (int) jobs.size()));
    workersLeft = count + 1;
    ended.reset();

    for (int i = 0; i < count; ++i)
        workers.push_back (std::make_unique<Worker> (*this, i + 1));

    // Before the workers, which read whether there is one: without its thread, the
    // workers take their last steps themselves.
    committer = std::make_unique<Committer> (*this);

    if (! committer->startThread (threadPriority (priority)))
    {
        committer.reset();
        workerEnded();
    }

    bool anyStarted = false;

    for (auto& worker : workers)
    {
        if (worker->startThread (threadPriority (priority)))
            anyStarted = true;
        else
            workerEnded();
    }

    return anyStarted;
}

void ZelvoRunner::stop()
{
    stopping = true;

    for (auto& worker : workers)
        worker->signalThreadShouldExit();

    const std::lock_guard<std::mutex> lock (stateMutex);
    stateChanged.notify_all();
}

bool ZelvoRunner::waitForEnd (int milliseconds)
{
    if (workers.empty())
        return true;

    if (! ended.wait (milliseconds))
        return false;

    // Past their last report: each thread is leaving its run().
    for (auto& worker : workers)
        worker->waitForThreadToExit (-1);

    if (committer != nullptr)
        committer->waitForThreadToExit (-1);

    return true;
}

bool ZelvoRunner::isRunning() const
{
    // The committer tells the last outcomes: the run goes on until it has ended too.
    if (committer != nullptr && committer->isThreadRunning())
        return true;

    for (auto& worker : workers)
        if (worker->isThreadRunning())
            return true;

    return false;
}

ZelvoRunListener::RunProgress ZelvoRunner::getProgress() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    ZelvoRunListener::RunProgress p;
    p.files = (int) jobs.size();

    for (auto& job : jobs)
    {
        const int64 frames = job->frames;
        p.frames += frames;

        if (job->state == Job::State::finished)
        {
            ++p.filesDone;
            p.framesDone += frames;
        }
        else if (job->state == Job::State::running)
        {
            p.framesDone += jlimit ((int64) 0, frames, job->position.load());
        }
    }

    return p;
}

ZelvoRunner::Job* ZelvoRunner::takeJob (Worker& worker)
{
    std::unique_lock<std::mutex> lock (stateMutex);

    for (;;)
    {
        if (stopping || runEnding)
            return nullptr;

        // An input under way waits for these: they go first.
        if (runSideTask (worker, lock))
            continue;

        if (auto* job = takeStartable (jobs.size()))
            return job;

        // A running input may yet hand out work.
        const bool anyToCome = std::any_of (jobs.begin(), jobs.end(), [] (auto& job)
        {
            return job->state == Job::State::waiting || (job->state == Job::State::running && job->sharesWork);
        });

        if (! anyToCome)
            return nullptr;

        stateChanged.wait (lock);
    }
}

ZelvoRunner::Job* ZelvoRunner::takeStartable (size_t before)
{
    for (size_t j = 0; j < before; ++j)
    {
        auto& job = *jobs[j];

        if (job.state != Job::State::waiting || ! canStart (j))
            continue;

        job.state = Job::State::running;
        // Taken only once every input before it has ended: nothing after it starts.
        job.vanished = ! ZelvoPaths::exists (job.source);
        runEnding = job.vanished;
        return &job;
    }

    return nullptr;
}

bool ZelvoRunner::canStart (size_t job) const
{
    const auto& later = *jobs[job];
    const auto isFinished = [] (auto& earlier) { return earlier->state == Job::State::finished; };

    // A vanished input ends the run, after every input before it, as one thread would.
    if (! ZelvoPaths::exists (later.source))
        return std::all_of (jobs.begin(), jobs.begin() + (long) job, isFinished);

    for (size_t i = 0; i < job; ++i)
    {
        const auto& earlier = *jobs[i];

        if (earlier.state == Job::State::finished)
            continue;

        if (earlier.state == Job::State::waiting && ! ZelvoPaths::exists (earlier.source))
            return false;

        // Whether `later` would touch what `earlier` reads or writes, or write what it reads.
        if (anyOverlap (earlier.writes, later.writes) || anyOverlap (earlier.writes, { later.source })
            || anyOverlap ({ earlier.source }, later.writes))
            return false;

        // The same, reached through another spelling of a folder.
        if (Place::anyShared (earlier.writePlaces, later.writePlaces) || Place::anyShared (earlier.writePlaces, later.sourcePlace)
            || Place::anyShared (earlier.sourcePlace, later.writePlaces))
            return false;
    }

    return true;
}

bool ZelvoRunner::runSideTask (Worker& worker, std::unique_lock<std::mutex>& lock)
{
    if (sideTasks.empty())
        return false;

    auto [job, task] = std::move (sideTasks.front());
    sideTasks.pop_front();
    lock.unlock();
    worker.runFor (*job, nullptr, [&task, &worker] { task (worker.getTranscoder(), worker); });
    lock.lock();
    // Whoever waits for it looks again.
    stateChanged.notify_all();
    return true;
}

void ZelvoRunner::helpUntil (Worker& worker, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock (stateMutex);

    while (! done())
        if (! runSideTask (worker, lock))
            stateChanged.wait (lock);
}

void ZelvoRunner::measureJobs()
{
    for (auto& job : jobs)
    {
        if (stopping)
            return;

        job->frames = framesIn (job->source);
    }
}

void ZelvoRunner::runJob (Job& job, Worker& worker)
{
    ZelvoJobOutcome outcome;

    {
        const ZelvoLog::Capture capture (&job.log);
        const auto path = job.source.getFullPathName();
        ZelvoLog::write (path);
        TurnQuestions asking (*this, job.index, worker);

        if (job.vanished)
        {
            outcome = { ZelvoJobOutcome::failed, job.source, {}, "can't open input file" };
            asking.showWarning ("Can't open input file: " + ZelvoStatusText::printable (path), worker);
        }
        else if (job.emptyFolder)
        {
            outcome = ZelvoJobOutcome::nothingIn (job.source);
        }
        else
        {
            std::function<void (std::function<ZelvoJobOutcome()>)> finishLater;

            if (committer != nullptr)
                finishLater = [&job] (auto lastStep) { job.lastStep = std::move (lastStep); };

            JobTasks sideWork (*this, job, worker);
            ZelvoInputJob input ({ worker, settings, asking, worker.getTranscoder(), job.status, [this, &job] { questionsDone (job); },
                                   finishLater, &sideWork });

            try
            {
                worker.runFor (job, &sideWork, [&] { outcome = input.convert (job.source); });
            }
            catch (const std::exception& e)
            {
                outcome = { ZelvoJobOutcome::failed, job.source, {}, String ("an error ended the conversion: ") + e.what() };
            }
            catch (...)
            {
                outcome = { ZelvoJobOutcome::failed, job.source, {}, "an error ended the conversion" };
            }
        }
    }

    if (job.lastStep)
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        toCommit.push_back (&job);
        stateChanged.notify_all();
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (deliveryMutex);
        job.outcome = outcome;
    }

    finishJob (job);

    if (job.vanished)
        endRunAfter (job.index);

    deliverInOrder (false);
}

ZelvoRunner::Job* ZelvoRunner::takeCommit()
{
    std::unique_lock<std::mutex> lock (stateMutex);

    // The committer itself is the last of workersLeft.
    stateChanged.wait (lock, [this] { return ! toCommit.empty() || workersLeft == 1; });

    if (toCommit.empty())
        return nullptr;

    auto* job = toCommit.front();
    toCommit.erase (toCommit.begin());
    return job;
}

void ZelvoRunner::commitJob (Job& job)
{
    ZelvoJobOutcome outcome;

    try
    {
        const ZelvoLog::Capture capture (&job.log);
        outcome = job.lastStep();
    }
    catch (...)
    {
        outcome = { ZelvoJobOutcome::failed, job.source, {}, "an error ended the conversion" };
    }

    job.lastStep = nullptr;

    {
        const std::lock_guard<std::mutex> lock (deliveryMutex);
        job.outcome = outcome;
    }

    finishJob (job);
    deliverInOrder (false);
}

void ZelvoRunner::finishJob (Job& job)
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    job.state = Job::State::finished;
    job.asksNoMore = true;
    stateChanged.notify_all();
}

void ZelvoRunner::endRunAfter (size_t vanished)
{
    std::vector<Job*> notReached;

    {
        const std::lock_guard<std::mutex> lock (stateMutex);

        for (size_t j = vanished + 1; j < jobs.size(); ++j)
            if (jobs[j]->state == Job::State::waiting)
            {
                jobs[j]->state = Job::State::finished;
                notReached.push_back (jobs[j].get());
            }

        stateChanged.notify_all();
    }

    const std::lock_guard<std::mutex> lock (deliveryMutex);

    for (auto* job : notReached)
        job->outcome = ZelvoJobOutcome::notReachedBy (job->source);
}

bool ZelvoRunner::waitForTurn (size_t job, Worker& worker)
{
    std::unique_lock<std::mutex> lock (stateMutex);
    const auto asked = [] (auto& earlier) { return earlier->asksNoMore; };

    while (! std::all_of (jobs.begin(), jobs.begin() + (long) job, asked))
    {
        if (stopping || worker.threadShouldExit())
            return false;

        // An earlier input that could not start when this one did may find every
        // thread waiting for it: it runs on this one meanwhile.
        if (auto* earlier = runEnding ? nullptr : takeStartable (job))
        {
            lock.unlock();
            worker.runFor (*earlier, nullptr, [this, earlier, &worker] { runJob (*earlier, worker); });
            lock.lock();
            continue;
        }

        stateChanged.wait_for (lock, std::chrono::milliseconds (turnCheckIntervalMs));
    }

    return true;
}

void ZelvoRunner::questionsDone (Job& job)
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    job.asksNoMore = true;
    stateChanged.notify_all();
}

void ZelvoRunner::reportProgress (Job& job)
{
    listener.inputProgressed ((int) job.index, getInputProgress ((int) job.index));

    const auto now = Time::getMillisecondCounter();
    auto last = lastRunProgressMs.load();

    if (now - last >= runProgressIntervalMs && lastRunProgressMs.compare_exchange_strong (last, now))
        listener.runProgressed (getProgress());
}

void ZelvoRunner::deliverInOrder (bool pastGaps)
{
    const std::lock_guard<std::mutex> lock (deliveryMutex);
    const auto delivered = nextToDeliver;

    for (; nextToDeliver < jobs.size(); ++nextToDeliver)
    {
        auto& job = *jobs[nextToDeliver];
        // Every input before it has its outcome told: its block is the one being written now.
        job.log.release();

        if (! job.outcome.has_value())
        {
            if (pastGaps)
                continue;

            break;
        }

        listener.inputFinished ((int) nextToDeliver, *job.outcome);
    }

    if (nextToDeliver != delivered)
        listener.runProgressed (getProgress());
}

void ZelvoRunner::workerEnded()
{
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        stateChanged.notify_all();   // the committer ends once it is the last

        if (--workersLeft > 0)
            return;
    }

    // Inputs that never started leave gaps; the outcomes after them still count.
    deliverInOrder (true);
    listener.runFinished (stopping);
    ended.signal();
}

ZelvoRunListener::InputProgress ZelvoRunner::getInputProgress (int input) const
{
    if (! isPositiveAndBelow (input, (int) jobs.size()))
        return {};

    auto& job = *jobs[(size_t) input];
    return { job.position, job.length, job.progress, job.status.getText() };
}
