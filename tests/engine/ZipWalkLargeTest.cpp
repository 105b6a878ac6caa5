#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "TestFixtures.h"
#include "engine/run/ZelvoWorkerThread.h"

using namespace fixtures;

// One entry of 4.1 GiB of zeros, deflated with 64-bit sizes by Python's zipfile:
// unpacked whole and checked, never taken for a zip bomb. Reading it takes
// minutes and 4.1 GiB of disk.
TEST (ZipWalkLarge, AnEntryOf4GiBOrMoreIsUnpacked)
{
    const int64 entryBytes = (int64) (4.1 * 1024 * 1024 * 1024);
    TempFolder dir, settingsDir;
    const auto archive = dir / "large.zip";
    ASSERT_TRUE (run ({ "python3", "-c",
                        "import sys, zipfile\n"
                        "block = bytes(1 << 20)\n"
                        "size = int(sys.argv[2])\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z, z.open('zeros.bin', 'w', force_zip64=True) as e:\n"
                        "    for at in range(0, size, len(block)): e.write(block[:min(len(block), size - at)])\n",
                        archive.getFullPathName(), String (entryBytes) }));
    auto settings = settingsWith (settingsDir, values ({ { "defaultOutputAction", "1" } }));
    ScriptedQuestions questions;
    RecordedOutcomes outcomes;
    ZelvoWorkerThread worker (settings.get(), questions);
    worker.setJobListener (&outcomes);
    worker.addFile (archive);

    ASSERT_TRUE (worker.startThread());
    ASSERT_TRUE (worker.waitForThreadToExit (900000));

    ASSERT_EQ (StringArray ({ "large.zip converted" }), outcomes.names()) << outcomes.all()[0].reason;
    EXPECT_EQ (entryBytes, (dir / "large/zeros.bin").getSize());
}
