#include "ui/ZelvoMainComponent.h"
#include "TestFixtures.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

using namespace fixtures;

// Files from the command line or from a later start: a drop when the window is idle,
// queued behind a busy run and started when it ends, never lost.
TEST (ZelvoMainComponentOpenFiles, QueuesFilesHandedOverDuringARunAndStartsThemWhenItEnds)
{
    TempFolder folder, settingsFolder;
    LogCapture log;
    auto settings = settingsWith (settingsFolder, values ({ { "defaultBufferSize", "4096" } }));
    auto component = std::make_unique<ZelvoMainComponent> (settings.get());

    const auto a = folder / "a.wav", b = folder / "b.wav", c = folder / "c.wav", notes = folder / "notes.txt";
    writeWav (a, noise (2, 400000, 16, 44100));
    writeWav (b, noise (2, 1000, 16, 44100));
    writeWav (c, noise (2, 1000, 16, 44100));
    notes.replaceWithText ("not audio");

    component->openFiles ({ a.getFullPathName() });
    component->openFiles ({ notes.getFullPathName(), c.getFullPathName() });
    component->openFiles ({ b.getFullPathName() });
    EXPECT_FALSE (component->isInterestedInFileDrag ({ "/x.wav" })) << "a is still being converted";

    pumpMessagesUntil ([&] { return b.withFileExtension ("flac").existsAsFile()
                                    && component->isInterestedInFileDrag ({ "/x.wav" }); });
    EXPECT_TRUE (a.withFileExtension ("flac").existsAsFile());
    EXPECT_TRUE (c.withFileExtension ("flac").existsAsFile());

    // One run for a, then one for the queue, in the order handed over, without notes.txt.
    const auto lines = log.snapshot();
    StringArray runs;
    for (auto& line : lines)
        if (line.startsWith ("files:") || line.startsWith ("audio: "))
            runs.add (line);
    const StringArray expected { String ("files:1"), "audio: " + a.getFullPathName(), String ("files:2"),
                                 "audio: " + c.getFullPathName(), "audio: " + b.getFullPathName() };
    EXPECT_EQ (expected, runs);
    EXPECT_FALSE (lines.contains (notes.getFullPathName()));
    component.reset();
}

// Files handed over while the window is busy start once it is idle, whenever they
// came: here just after the end of a run was handled, while its threads were
// still leaving, when no later end would come to start them.
TEST (ZelvoMainComponentOpenFiles, StartsFilesHandedOverAsARunEndsOnceTheWindowIsIdle)
{
    TempFolder folder, settingsFolder;
    LogCapture log;
    auto settings = settingsWith (settingsFolder, values ({ { "defaultBufferSize", "4096" } }));
    auto component = std::make_unique<ZelvoMainComponent> (settings.get());

    // Each round ends in a failure, so that the handling of its end shows in the log.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto bad = folder / ("bad" + String (round) + ".wav"), queued = folder / ("q" + String (round) + ".wav");
        bad.replaceWithText ("not audio");
        writeWav (queued, noise (1, 100, 16, 8000));
        const auto handled = "Not converted: " + bad.getFileName() + ": not a readable WAV file";

        component->openFiles ({ bad.getFullPathName() });

        // One message at a time, so that the files come right after the end was handled.
        for (const auto end = Time::getMillisecondCounter() + 20000;
             ! log.snapshot().contains (handled) && Time::getMillisecondCounter() < end;)
            if (! dispatchNextMessageOnSystemQueue (true))
                Thread::yield();

        ASSERT_TRUE (log.snapshot().contains (handled));
        component->openFiles ({ queued.getFullPathName() });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return queued.withFileExtension ("flac").existsAsFile(); }, 5000));
        pumpMessagesUntil ([&] { return component->isInterestedInFileDrag ({ "/x.wav" }); });
    }

    component.reset();
}
