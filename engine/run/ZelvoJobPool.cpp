#include "engine/run/ZelvoJobPool.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <algorithm>

#include "engine/archive/ZelvoExtractionFolder.h"
#include "engine/audio/ZelvoFlacDecoder.h"
#include "engine/archive/ZelvoOutputArchive.h"
#include "engine/audio/ZelvoWavReader.h"

namespace
{
// The sample frames an input holds, from its header alone: the share of the run a
// file takes. 0 for archives, for anything that does not open, and for a FLAC
// header without a count, where the framework's reader would decode the whole file
// to count it (and a damaged one for as long as it takes).
int64 framesIn (const File& file)
{
    if (! ZelvoWorkerThread::isRegularFile (file))
        return 0;

    auto in = file.createInputStream();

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

namespace
{
// Whether `later` would touch what `earlier` reads or writes, or write what it reads.
bool conflicts (const File& earlierSource, const Array<File>& earlierWrites,
                const File& laterSource, const Array<File>& laterWrites)
{
    return anyOverlap (earlierWrites, laterWrites) || anyOverlap (earlierWrites, { laterSource })
        || anyOverlap ({ earlierSource }, laterWrites);
}
} // namespace

struct ZelvoJobPool::Job
{
    enum class State { waiting, running, finished };

    File source;
    Array<File> writes;      // its target, or an archive's folder and output archive
    int64 frames = 0;
    bool measured = false;
    State state = State::waiting;
};

// One worker at a time, each for a single input, then replaced: a fresh worker
// carries no position or status over from the input before.
class ZelvoJobPool::Slot : public ZelvoWorkerThread::JobListener
{
public:
    explicit Slot (ZelvoJobPool& p) : pool (p) {}

    void jobFinished (int, const ZelvoJobOutcome& outcome) override  { pool.deliver (job, outcome); }
    void runFinished() override
    {
        ended = true;
        pool.wake.signal();
    }

    ZelvoJobPool& pool;
    std::unique_ptr<ZelvoWorkerThread> worker;   // null while idle
    int job = -1;
    std::atomic<bool> ended { false };
};

float ZelvoJobPool::Progress::share() const noexcept
{
    if (frames <= 0)
        return files > 0 ? (float) filesDone / (float) files : 0.0f;

    return (float) ((double) framesDone / (double) frames);
}

ZelvoJobPool::ZelvoJobPool (const ZelvoConversionSettings& s, ZelvoUserQuestions& q, int maxRunning)
    : Thread ("job pool"), settings (s), questions (q)
{
    for (int i = 0; i < jmax (1, maxRunning); ++i)
        slots.push_back (std::make_unique<Slot> (*this));
}

ZelvoJobPool::~ZelvoJobPool()
{
    // A forced stop would abort the process; every worker ends within one block.
    stop();
    waitForThreadToExit (-1);
}

void ZelvoJobPool::addFile (const File& file)
{
    jassert (! isThreadRunning());
    jobs.push_back ({ file, {}, 0, false, Job::State::waiting });
}

void ZelvoJobPool::setJobListener (JobListener* l)
{
    jassert (! isThreadRunning());
    listener = l;
}

void ZelvoJobPool::setPriority (int zeroToTen)  { priority = zeroToTen; }

bool ZelvoJobPool::start()
{
    outcomes.assign (jobs.size(), std::nullopt);
    return startThread();
}

void ZelvoJobPool::stop()
{
    stopping = true;
    signalThreadShouldExit();

    {
        const ScopedLock lock (stateLock);

        for (auto& slot : slots)
            if (slot->worker != nullptr)
                slot->worker->signalThreadShouldExit();
    }

    wake.signal();
}

bool ZelvoJobPool::waitForEnd (int milliseconds)
{
    return waitForThreadToExit (milliseconds);
}

ZelvoJobPool::Progress ZelvoJobPool::getProgress() const
{
    const ScopedLock lock (stateLock);
    Progress p;
    p.files = (int) jobs.size();

    for (auto& job : jobs)
    {
        p.frames += job.frames;

        if (job.state == Job::State::finished)
        {
            ++p.filesDone;
            p.framesDone += job.frames;
        }
    }

    for (auto& slot : slots)
        if (slot->worker != nullptr)
            p.framesDone += jlimit ((int64) 0, jobs[(size_t) slot->job].frames, slot->worker->getPosition());

    return p;
}

int ZelvoJobPool::onlineProcessors()
{
    return jmax (1, (int) sysconf (_SC_NPROCESSORS_ONLN));
}

void ZelvoJobPool::run()
{
    describeJobs();

    for (;;)
    {
        reapEndedSlots();

        while (! stopping && dispatchNext()) {}

        if (! anySlotBusy() && (stopping || ! dispatchNext()))
            break;

        // Lengths are only for the progress display: measured while the first
        // inputs convert, so the run starts at once.
        if (stopping || ! measureNext())
            wake.wait (-1);
    }

    waitForRetiredWorkers();
    deliverRemaining();

    if (listener != nullptr)
        listener->runFinished();
}

void ZelvoJobPool::describeJobs()
{
    const auto format = settings.getEncodeFormat();

    for (auto& job : jobs)
    {
        if (job.source.hasFileExtension ("zip"))
        {
            job.writes.add (ZelvoExtractionFolder (job.source).getFolder());
            job.writes.add (ZelvoOutputArchive::destinationFor (job.source));
            continue;
        }

        File target;
        StreamConversion kind;

        if (ZelvoWorkerThread::targetFor (job.source, format, target, kind))
            job.writes.add (target);
    }
}

bool ZelvoJobPool::dispatchNext()
{
    const ScopedLock lock (stateLock);

    if (runEnding)
        return false;

    Slot* idle = nullptr;

    for (auto& slot : slots)
        if (slot->worker == nullptr)
            idle = slot.get();

    if (idle == nullptr)
        return false;

    for (size_t j = 0; j < jobs.size(); ++j)
        if (jobs[j].state == Job::State::waiting && canStart (j))
        {
            // The worker reports a vanished input and warns; nothing after it starts.
            runEnding = ! jobs[j].source.exists();
            startJob (j, *idle);
            return true;
        }

    return false;
}

bool ZelvoJobPool::canStart (size_t job) const
{
    const auto& later = jobs[job];

    for (size_t i = 0; i < job; ++i)
    {
        const auto& earlier = jobs[i];

        if (earlier.state == Job::State::finished)
            continue;

        // An input that vanishes ends the run: nothing after a waiting one may start.
        if (earlier.state == Job::State::waiting && ! earlier.source.exists())
            return false;

        if (conflicts (earlier.source, earlier.writes, later.source, later.writes))
            return false;
    }

    return true;
}

void ZelvoJobPool::startJob (size_t job, Slot& slot)
{
    jobs[job].state = Job::State::running;
    slot.job = (int) job;
    slot.ended = false;
    slot.worker = std::make_unique<ZelvoWorkerThread> (&settings, questions);
    slot.worker->setJobListener (&slot);
    slot.worker->addFile (jobs[job].source);
    slot.worker->setPriority (priority);

    if (stopping)
        slot.worker->signalThreadShouldExit();

    if (slot.worker->startThread())
        return;

    deliver ((int) job, { ZelvoJobOutcome::failed, jobs[job].source, {}, "can't start a worker thread" });
    slot.ended = true;
}

void ZelvoJobPool::reapEndedSlots()
{
    // A worker past its last report may still be leaving its thread: it retires, and
    // its slot takes the next input at once. Waiting here for the thread to end (the
    // framework polls every 2 ms) kept slots idle between inputs of a few milliseconds.
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [] (auto& w) { return ! w->isThreadRunning(); }),
                   retired.end());

    for (auto& slot : slots)
    {
        if (slot->worker == nullptr || ! slot->ended)
            continue;

        const ScopedLock lock (stateLock);
        jobs[(size_t) slot->job].state = Job::State::finished;
        retired.push_back (std::move (slot->worker));
    }
}

void ZelvoJobPool::waitForRetiredWorkers()
{
    for (auto& worker : retired)
        worker->waitForThreadToExit (-1);   // each is past its last report

    retired.clear();
}

bool ZelvoJobPool::anySlotBusy() const
{
    const ScopedLock lock (stateLock);

    for (auto& slot : slots)
        if (slot->worker != nullptr)
            return true;

    return false;
}

bool ZelvoJobPool::measureNext()
{
    for (auto& job : jobs)
    {
        if (job.measured)
            continue;

        const auto frames = framesIn (job.source);
        const ScopedLock lock (stateLock);
        job.frames = frames;
        job.measured = true;
        return true;
    }

    return false;
}

void ZelvoJobPool::deliver (int job, const ZelvoJobOutcome& outcome)
{
    const ScopedLock lock (deliveryLock);
    outcomes[(size_t) job] = outcome;

    for (; nextToDeliver < outcomes.size() && outcomes[nextToDeliver].has_value(); ++nextToDeliver)
        if (listener != nullptr)
            listener->jobFinished ((int) nextToDeliver, *outcomes[nextToDeliver]);
}

void ZelvoJobPool::deliverRemaining()
{
    // Inputs that never started leave gaps; the outcomes after them still count.
    const ScopedLock lock (deliveryLock);

    for (; nextToDeliver < outcomes.size(); ++nextToDeliver)
        if (listener != nullptr && outcomes[nextToDeliver].has_value())
            listener->jobFinished ((int) nextToDeliver, *outcomes[nextToDeliver]);
}
