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
