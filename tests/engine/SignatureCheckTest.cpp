#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "TestFixtures.h"
#include "engine/audio/ZelvoSignatureCheck.h"
#include "engine/run/ZelvoFixedSettings.h"

using namespace fixtures;

namespace
{
// Runs posted tasks on a thread of its own, as an idle thread of a run would; a
// wait only waits, so every task runs there.
class HelperThreadTasks : public ZelvoSideTasks,
                          private Thread
{
public:
    HelperThreadTasks() : Thread ("helper")  { startThread(); }

    ~HelperThreadTasks() override
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            signalThreadShouldExit();
            changed.notify_all();
        }

        stopThread (-1);
    }

    int getThreads() const override  { return 2; }

    void post (Task task) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        queue.push_back (std::move (task));
        changed.notify_all();
    }

    void helpUntil (const std::function<bool()>& done) override
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, done);
    }

    int tasksRun() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ran;
    }

private:
    void run() override
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            changed.wait (lock, [this] { return ! queue.empty() || threadShouldExit(); });

            if (threadShouldExit())
                return;

            auto task = std::move (queue.front());
            queue.pop_front();
            lock.unlock();
            task (transcoder, *this);
            lock.lock();
            ++ran;
            changed.notify_all();
        }
    }

    ZelvoFixedSettings settings;
    RecordingHost host;
    ZelvoTranscoder transcoder { settings, host };
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> queue;
    int ran = 0;
};

// Keeps posted tasks until someone waits: every thread of the run is busy.
class BusyRunTasks : public ZelvoSideTasks
{
public:
    int getThreads() const override  { return 2; }
    void post (Task task) override   { queue.push_back (std::move (task)); }

    void helpUntil (const std::function<bool()>& done) override
    {
        while (! done() && ! queue.empty())
        {
            auto task = std::move (queue.front());
            queue.pop_front();
            task (transcoder, caller);
        }
    }

private:
    // Stands for the waiting thread, which is never asked to stop.
    struct Caller : Thread
    {
        Caller() : Thread ("caller") {}
        void run() override {}
    } caller;

    ZelvoFixedSettings settings;
    RecordingHost host;
    ZelvoTranscoder transcoder { settings, host };
    std::deque<Task> queue;
};

ZelvoMd5::Digest digestFromHex (const String& text)
{
    ZelvoMd5::Digest digest {};

    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = (uint8) text.substring ((int) i * 2, (int) i * 2 + 2).getHexValue32();

    return digest;
}

// Feeds `pcm` to a check in blocks, left-justified as the decoder gives samples.
ZelvoSignatureCheck::Outcome check (const Pcm& pcm, const ZelvoMd5::Digest& expected, ZelvoSideTasks* tasks)
{
    constexpr int blockFrames = 1000;
    ZelvoSignatureCheck signature (expected, pcm.channels(), (unsigned int) pcm.bits, blockFrames, tasks, [] { return false; });
    const auto shift = 32 - pcm.bits;

    for (int64 from = 0; from < pcm.frames(); from += blockFrames)
    {
        const auto frames = (int) jmin ((int64) blockFrames, pcm.frames() - from);
        auto* const channels = signature.nextBlock();

        for (int c = 0; c < pcm.channels(); ++c)
            for (int i = 0; i < frames; ++i)
                channels[c][i] = (int) ((uint32) pcm.ints[(size_t) c][(size_t) (from + i)] << shift);

        signature.add (frames);
    }

    return signature.finish();
}
} // namespace

// The reference tool's signature of the audio is ours, at every width of sample in
// bytes, hashed as blocks come or handed to another thread; one bit off is told.
TEST (SignatureCheck, MatchesTheReferenceToolsSignatureAtEveryDepth)
{
    for (const auto bits : { 8, 16, 24 })
    {
        TempFolder dir;
        const auto pcm = noise (2, 50000, bits, 44100, bits);
        writeWav (dir / "in.wav", pcm);
        ASSERT_TRUE (run ({ "flac", "-s", "-o", (dir / "in.flac").getFullPathName(), (dir / "in.wav").getFullPathName() }));
        String shown;
        ASSERT_TRUE (run ({ "metaflac", "--show-md5sum", (dir / "in.flac").getFullPathName() }, &shown));
        const auto expected = digestFromHex (shown.trim());
        auto altered = expected;
        altered[5] ^= 0x01;

        EXPECT_EQ (ZelvoSignatureCheck::Outcome::matches, check (pcm, expected, nullptr)) << bits << " bits";
        EXPECT_EQ (ZelvoSignatureCheck::Outcome::differs, check (pcm, altered, nullptr)) << bits << " bits";

        HelperThreadTasks helper;
        EXPECT_EQ (ZelvoSignatureCheck::Outcome::matches, check (pcm, expected, &helper)) << bits << " bits";
        EXPECT_EQ (ZelvoSignatureCheck::Outcome::differs, check (pcm, altered, &helper)) << bits << " bits";
        EXPECT_GT (helper.tasksRun(), 0) << bits << " bits: the hash ran on the converting thread";
    }
}

// Every thread busy: the converting thread hashes what its blocks need, and the
// outcome is the same.
TEST (SignatureCheck, HashesOnTheConvertingThreadWhenNoOtherTakesTheWork)
{
    TempFolder dir;
    const auto pcm = noise (2, 50000, 16, 44100);
    writeWav (dir / "in.wav", pcm);
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (dir / "in.flac").getFullPathName(), (dir / "in.wav").getFullPathName() }));
    String shown;
    ASSERT_TRUE (run ({ "metaflac", "--show-md5sum", (dir / "in.flac").getFullPathName() }, &shown));

    BusyRunTasks busy;
    EXPECT_EQ (ZelvoSignatureCheck::Outcome::matches, check (pcm, digestFromHex (shown.trim()), &busy));
}

// A stop while the hash is still behind the decoding ends the conversion at once,
// and the audio, all written but unchecked, is not kept even where stopped parts are.
TEST (SignatureCheck, AStopWhileTheHashIsBehindLeavesNoWav)
{
    struct StopAtTheEnd : RecordingHost
    {
        BusyRunTasks tasks;
        ZelvoSideTasks* getSideTasks() override  { return &tasks; }
        bool shouldStop() override               { return ! steps.empty() && steps.back().progress == 1.0f; }
    };

    TempFolder dir;
    writeWav (dir / "in.wav", noise (2, 20000, 16, 44100));
    ASSERT_TRUE (run ({ "flac", "-s", "-o", (dir / "in.flac").getFullPathName(), (dir / "in.wav").getFullPathName() }));
    ZelvoFixedSettings settings;
    ASSERT_TRUE (settings.getKeepStoppedPart());
    StopAtTheEnd host;
    ZelvoTranscoder transcoder (settings, host);
    FileInputStream in (dir / "in.flac");

    const auto result = transcoder.convertToFile (in, dir / "out.wav", StreamConversion::flacToWav,
                                                  ZelvoOutputFile::Replace::refused);

    EXPECT_EQ (ZelvoResult::Outcome::stopped, result.outcome) << result.reason;
    EXPECT_EQ (StringArray ({ "in.flac", "in.wav" }), dir.fileNames());
}
