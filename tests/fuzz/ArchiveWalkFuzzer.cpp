// libFuzzer target: any bytes dropped as an archive. The walk may refuse the archive
// or fail its entries, but it must end, and it must write nothing beside the archive
// other than its extraction folder and its output archive.

#include <cstdlib>
#include <cstdio>

#include "engine/run/ZelvoFixedSettings.h"
#include "engine/run/ZelvoWorkerThread.h"

namespace
{
// Says yes to every overwrite, so that entries which name one file twice are written twice.
class AnswerYes : public ZelvoUserQuestions
{
public:
    Answer confirmOverwrite (const File&, Thread&) override  { return yes; }
    void showWarning (const String&, Thread&) override {}
};

struct Scene
{
    File root = File::getSpecialLocation (File::tempDirectory).getNonexistentChildFile ("zelvo-walk-fuzz", "");
    File archive = root.getChildFile ("drop.zip");
    ZelvoFixedSettings settings;
    AnswerYes questions;
    ZelvoWorkerThread worker { &settings, questions };

    Scene()
    {
        settings.outputAction = 2;   // unpack and repack: every path of the walk
        settings.bufferSize = 4096;
        root.createDirectory();
    }

    // Everything beside the archive that the walk may have made.
    bool isOurs (const File& f) const
    {
        const auto name = f.getFileName();
        return name == "drop.zip" || name == "drop" || name == "drop.zelvo.zip";
    }

    void checkAndClear()
    {
        for (auto& f : root.findChildFiles (File::findFilesAndDirectories, false, "*", File::FollowSymlinks::no))
        {
            if (! isOurs (f))
            {
                std::fprintf (stderr, "written outside the extraction folder: %s\n", f.getFullPathName().toRawUTF8());
                std::abort();
            }
        }

        root.getChildFile ("drop").deleteRecursively (false);
        root.getChildFile ("drop.zelvo.zip").deleteFile();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Scene* scene = new Scene;

    if (! scene->archive.replaceWithData (data, size))
        std::abort();

    scene->worker.clearFiles();
    scene->worker.addFile (scene->archive);

    if (! scene->worker.startThread() || ! scene->worker.waitForThreadToExit (-1))
        std::abort();

    scene->checkAndClear();
    return 0;
}
