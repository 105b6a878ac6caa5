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

// Files handed over while the window is busy start once it is idle, however many
// times it was found busy before: here the run they waited for has ended, but a
// drop started another one before they could start, and they wait for that one too.
TEST (ZelvoMainComponentOpenFiles, StartsQueuedFilesOnceTheWindowIsIdleAfterFindingItBusy)
{
    TempFolder folder, settingsFolder;
    auto settings = settingsWith (settingsFolder, values ({ { "defaultBufferSize", "256" } }));
    auto component = std::make_unique<ZelvoMainComponent> (settings.get());
    const auto a = folder / "a.wav", b = folder / "b.wav", queued = folder / "queued.wav";
    writeWav (a, noise (2, 1000, 16, 44100));
    writeWav (b, noise (2, 400000, 16, 44100));
    writeWav (queued, noise (2, 1000, 16, 44100));
    const auto idle = [&] { return component->isInterestedInFileDrag ({ "/x.wav" }); };

    component->openFiles ({ a.getFullPathName() });
    component->openFiles ({ queued.getFullPathName() });

    // a's run ends without the message loop running: its end is not handled yet
    // when a drop starts b.
    for (const auto end = Time::getMillisecondCounter() + 20000; ! idle() && Time::getMillisecondCounter() < end;)
        Thread::sleep (5);

    ASSERT_TRUE (idle());
    component->filesDropped ({ b.getFullPathName() }, 0, 0);
    ASSERT_FALSE (idle());

    pumpMessagesUntil ([&] { return queued.withFileExtension ("flac").existsAsFile() && idle(); });
    EXPECT_TRUE (b.withFileExtension ("flac").existsAsFile());
    EXPECT_TRUE (queued.withFileExtension ("flac").existsAsFile());
    component.reset();
}
