/*
 * Runs the main window on real files, from a drop of paths to the FLAC files written beside their
 * sources. Each fixture test calls create first, then hands paths to the component and pumps the
 * message loop until the worker is idle, because the end of a run is handled on the message
 * thread. Results are read from the labels, the captured log and the temporary folder. The
 * worker's state is seen from outside through the window's answer to a drag.
 */
#include "ui/ZelvoMainComponent.h"
#include "engine/files/ZelvoPaths.h"
#include "TestFixtures.h"
#include "TestMessages.h"
#include "ZipFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

using namespace fixtures;

namespace
{
class ZelvoMainComponentTest : public ::testing::Test
{
protected:
    TempFolder folder, settingsFolder;
    std::unique_ptr<ZelvoSettings> settings;
    std::unique_ptr<ZelvoMainComponent> component;
    LogCapture log;

    // Left to themselves the members would go in reverse order, the log before the component.
    // Resetting here ends the component while the log still captures, and before the settings it
    // points to.
    void TearDown() override
    {
        component.reset();
        settings.reset();
    }

    // Has to run before the helpers below, which dereference the component. The size goes into the
    // settings file as text, and the component is built on the settings read from it.
    void create (int bufferSize = 4096)
    {
        settings = settingsWith (settingsFolder, values ({ { "defaultBufferSize", String (bufferSize) } }));
        component = std::make_unique<ZelvoMainComponent> (settings.get());
    }

    // Children are reached by index, so the order in which the component adds them is fixed by
    // these tests: status label, stop button, count label, then a fourth child.
    Label& statusLabel() { return *dynamic_cast<Label*> (component->getChildComponent (0)); }
    Button& stopButton() { return *dynamic_cast<Button*> (component->getChildComponent (1)); }
    Label& countLabel()  { return *dynamic_cast<Label*> (component->getChildComponent (2)); }

    // The component takes drags again only once its worker has ended.
    bool workerIdle() { return component->isInterestedInFileDrag ({ "/x.wav" }); }

    // Two channels of 16-bit noise at 44100 Hz, so 1000 frames last about 23 ms and 44100 * 120
    // frames two minutes.
    File wav (const String& name, int64 frames)
    {
        auto f = folder / name;
        writeWav (f, noise (2, frames, 16, 44100));
        return f;
    }
};

TEST (ZelvoMainComponentStatic, CountTextShowsWhole64BitValues)
{
    EXPECT_EQ (ZelvoMainComponent::countText (4096, 44100), "4096/44100");
    // Both values lie above 2^32. Cut to 32 bits, 5000000000 would show as 705032704.
    EXPECT_EQ (ZelvoMainComponent::countText (5000000000LL, 6000000000LL), "5000000000/6000000000");
}

TEST_F (ZelvoMainComponentTest, StartsIdleWithItsChildrenInPlace)
{
    create();
    // An assertion rather than an expectation, as the accessors used below index into these
    // children.
    ASSERT_EQ (component->getNumChildComponents(), 4);
    EXPECT_EQ (component->getWidth(), 130);
    EXPECT_EQ (component->getHeight(), 172);
    EXPECT_EQ (statusLabel().getBounds(), Rectangle<int> (0, 143, 128, 16));
    EXPECT_EQ (stopButton().getBounds(), Rectangle<int> (112, 112, 16, 16));
    EXPECT_EQ (countLabel().getBounds(), Rectangle<int> (0, 157, 128, 16));
    EXPECT_EQ (component->getChildComponent (3)->getBounds(), Rectangle<int> (0, 128, 128, 16));
    EXPECT_EQ (statusLabel().getText(), "...some info...");
    EXPECT_EQ (countLabel().getText(), "...more info...");
    EXPECT_EQ (statusLabel().getFont().getHeight(), 9.0f);
    EXPECT_EQ (statusLabel().findColour (Label::textColourId), Colours::black);
    EXPECT_FALSE (stopButton().isVisible());
    EXPECT_EQ (stopButton().getTooltip(), "Stop !");
}

TEST_F (ZelvoMainComponentTest, DropHandsTheAcceptedFilesToTheWorkerInDropOrder)
{
    create();
    const auto a = wav ("a.wav", 1000);
    const auto notes = folder / "notes.txt";
    notes.replaceWithText ("not audio");
    const auto b = folder / "b.zip";
    writeZip (b, { entry ("readme.txt", "hello") });   // a clean run: no notice, which would need a display
    const StringArray drop { a.getFullPathName(), notes.getFullPathName(), b.getFullPathName() };

    ASSERT_TRUE (component->isInterestedInFileDrag (drop));
    component->filesDropped (drop, 10, 10);
    // Checked before any message is pumped: the button has to be visible by the time filesDropped
    // returns.
    EXPECT_TRUE (stopButton().isVisible());
    // Two conditions, because the worker's end and the hiding of the button need not come at the
    // same moment.
    pumpMessagesUntil ([this] { return workerIdle() && ! stopButton().isVisible(); });

    auto lines = log.snapshot();
    // workerIdle polls with a drag, and a drag refused during a run logs this line. The polling
    // could put it between the lines compared by position below.
    lines.removeString ("thead running, no files drops");
    const auto first = lines.indexOf ("filesDropped()");
    ASSERT_GE (first, 0);
    EXPECT_EQ (lines[first + 1], "files:2");
    EXPECT_EQ (lines[first + 2], a.getFullPathName());
    const auto bAt = lines.indexOf (b.getFullPathName());
    // The conversion of a.wav may log lines of its own in between, so the place of the second file
    // is only bounded from below.
    EXPECT_GT (bAt, first + 2);
    EXPECT_FALSE (lines.contains (notes.getFullPathName()));
    EXPECT_TRUE (a.withFileExtension ("flac").existsAsFile());
    EXPECT_EQ (statusLabel().getText(), "...some info...");
    EXPECT_EQ (countLabel().getText(), "...more info...");
}

// Folders are taken as their files, beside plain files in the same drop; a run that ends
// by itself reports its figures once, on the message thread.
TEST_F (ZelvoMainComponentTest, TakesADropOfFilesAndFoldersAndReportsTheRunsEnd)
{
    create();
    const auto album = folder / "Album";
    // createDirectory makes missing parents too, so Album comes into being here together with Disc
    // 1.
    ASSERT_TRUE (album.getChildFile ("Disc 1").createDirectory());
    const auto a = wav ("a.wav", 1000);
    writeWav (album.getChildFile ("Disc 1/b.wav"), noise (2, 1000, 16, 44100));
    const StringArray drop { album.getFullPathName(), a.getFullPathName() };
    int ends = 0;
    String figures, where;
    component->onRunEnded = [&] (const ZelvoRunSummary& summary, double seconds)
    {
        // Counting instead of setting a flag lets a second report show up in the check below.
        ++ends;
        figures = summary.getCountsText();
        where = summary.getFolder().getFullPathName();
        EXPECT_GE (seconds, 0.0);
        EXPECT_TRUE (MessageManager::getInstance()->isThisTheMessageThread());
    };

    ASSERT_TRUE (component->isInterestedInFileDrag ({ album.getFullPathName() }));
    component->filesDropped (drop, 10, 10);
    pumpMessagesUntil ([&] { return ends > 0 && workerIdle(); });

    EXPECT_EQ (1, ends);
    EXPECT_EQ (String ("2 converted, 0 not converted"), figures);
    // One source lies in the folder itself and one in Album/Disc 1; the summary is expected to
    // name the folder that holds both.
    EXPECT_EQ (folder.folder.getFullPathName(), where);
    EXPECT_TRUE (log.snapshot().contains ("files:2"));
    EXPECT_TRUE (album.getChildFile ("Disc 1/b.flac").existsAsFile());
    EXPECT_TRUE (a.withFileExtension ("flac").existsAsFile());
}

// A drop names its files by URI; the framework hands over the escapes decoded, a
// name that is no UTF-8 (Latin-1 "café.wav") included, and such a file converts too.
TEST_F (ZelvoMainComponentTest, ConvertsADroppedFileWhoseNameIsNotUtf8)
{
    create();
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a dot follows it here, so the name
    // is not valid. std::rename and stat take the raw bytes and need no String.
    const auto latin1 = ZelvoPaths::native (folder.folder) + "/caf\xe9";
    ASSERT_EQ (0, std::rename (ZelvoPaths::native (wav ("cafe.wav", 1000)).c_str(), (latin1 + ".wav").c_str()));
    // Bytes from 0x80 up are escaped, so 0xE9 becomes "%e9", and ASCII passes unchanged. The cast
    // to uint8 matters where char is signed: 0xE9 would be negative there and pass as ASCII.
    String uri;
    for (const auto c : latin1 + ".wav")
        uri << ((uint8) c < 0x80 ? String::charToString (c) : "%" + String::toHexString ((int) (uint8) c));
    const StringArray drop { URL::removeEscapeChars (uri) };

    ASSERT_TRUE (component->isInterestedInFileDrag (drop));
    component->filesDropped (drop, 10, 10);
    pumpMessagesUntil ([this] { return workerIdle() && ! stopButton().isVisible(); });

    struct stat info {};
    EXPECT_EQ (0, ::stat ((latin1 + ".flac").c_str(), &info)) << log.snapshot().joinIntoString ("\n");
}

TEST_F (ZelvoMainComponentTest, RefusesDragsWithoutAcceptedFiles)
{
    create();
    const StringArray drop { "/m/notes.txt", "/m/a.mp3" };
    EXPECT_FALSE (component->isInterestedInFileDrag (drop));
    // Called in spite of the refusal, so filesDropped has to filter by itself and start no run for
    // an empty selection.
    component->filesDropped (drop, 0, 0);
    EXPECT_FALSE (stopButton().isVisible());
    EXPECT_FALSE (log.snapshot().contains ("files:0"));
}

TEST_F (ZelvoMainComponentTest, RefusesDragsWhileConvertingAndStopsOnClick)
{
    create (64); // small blocks keep the worker busy long enough to watch it
    const auto source = wav ("long.wav", 44100 * 120);
    int ends = 0;   // a run the user stopped is no news to them
    component->onRunEnded = [&ends] (const ZelvoRunSummary&, double) { ++ends; };
    component->filesDropped ({ source.getFullPathName() }, 0, 0);

    // 44100 * 120 is 5292000, the total in the count text. Seeing it means that the conversion has
    // begun before the stop is clicked.
    pumpMessagesUntil ([this] { return countLabel().getText().endsWith ("/5292000"); });
    EXPECT_TRUE (countLabel().getText().endsWith ("/5292000")) << countLabel().getText();
    EXPECT_EQ (statusLabel().getText(), "::" + source.getFullPathName());

    EXPECT_FALSE (component->isInterestedInFileDrag ({ "/m/other.wav" }));
    EXPECT_TRUE (log.snapshot().contains ("thead running, no files drops"));

    stopButton().triggerClick();
    pumpMessagesUntil ([this] { return ! stopButton().isVisible(); });
    EXPECT_FALSE (stopButton().isVisible());

    // The button may vanish before the worker has ended, so idleness is awaited separately.
    pumpMessagesUntil ([this] { return workerIdle(); });
    EXPECT_TRUE (workerIdle());
    EXPECT_EQ (countLabel().getText(), "...more info...");
    EXPECT_FALSE (log.snapshot().contains ("audio: " + source.getFullPathName()));
    // Gives a late onRunEnded message the chance to arrive before the count is checked.
    pumpPendingMessages();
    EXPECT_EQ (0, ends);

    // The part converted so far stands as a whole, shorter file, and the notice says so.
    const auto kept = decodeFlac (folder / "long.flac").frames();
    // Whole seconds, rounded down: 200000 kept frames give 4, padded to "0:04 of 2:00". The fixed
    // "0:" holds while less than a minute, 2646000 frames, was converted.
    const auto told = "Not converted: long.wav: stopped after 0:" + String (kept / 44100).paddedLeft ('0', 2)
                    + " of 2:00; the file holds that part";
    pumpMessagesUntil ([&] { return log.snapshot().contains (told); });
    EXPECT_TRUE (log.snapshot().contains (told)) << told << "\n" << log.snapshot().joinIntoString ("\n");
    EXPECT_GT (kept, 0);
}
} // namespace
