// The command-line tools on hostile command lines: an output that is one of the inputs, an
// archive path holding something else, and sources that are not regular files. Each run is
// held to a time limit, so a tool that waits forever fails rather than hangs the suite.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipReader.h"

namespace {

constexpr int kTimedOut = 124;  // what timeout(1) answers when the limit passed

struct ToolRun {
    int status;
    std::string errors;
};

class ToolsTest : public ::testing::Test {
protected:
    ToolRun runTool(const std::string& commandLine)
    {
        const std::string errors = dir.path("stderr");
        const int raw = std::system(("timeout 20 " + commandLine + " 2>'" + errors + "' </dev/null").c_str());
        const Bytes text = readFile(errors);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(text.begin(), text.end())};
    }
    std::string file(const std::string& name, const Bytes& data)
    {
        const std::string path = dir.path(name);
        writeFile(path, data);
        return path;
    }
    static void expectRefused(const ToolRun& r, const char* reason)
    {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, kTimedOut);
        EXPECT_NE(r.errors.find(reason), std::string::npos) << r.errors;
    }
    static void expectValidZip(const std::string& path, size_t entries)
    {
        ZipView view;
        std::string error;
        ASSERT_TRUE(readZip(readFile(path), view, error)) << error;
        EXPECT_EQ(view.entries.size(), entries);
        const int status = std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (entries == 0 ? 1 : 0));
    }

    TempDir dir;
    const std::string zipPack = ZIP_PACK_PATH;
    const std::string deflateRaw = DEFLATE_RAW_PATH;
};

}  // namespace

TEST_F(ToolsTest, DeflateRawRefusesToWriteOverItsInput)
{
    const Bytes text = textBytes(50000);
    const std::string input = file("p.txt", text);
    ASSERT_EQ(link(input.c_str(), dir.path("hard.txt").c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), dir.path("soft.txt").c_str()), 0);
    for (const std::string& output : {input, dir.path("hard.txt"), dir.path("soft.txt"), dir.path("./p.txt")}) {
        SCOPED_TRACE(output);
        expectRefused(runTool(deflateRaw + " '" + input + "' '" + output + "'"), "is the input");
        EXPECT_EQ(readFile(input), text);
    }
    const ToolRun good = runTool(deflateRaw + " '" + input + "' '" + dir.path("p.deflate") + "'");
    EXPECT_EQ(good.status, 0) << good.errors;
    Bytes back;
    ASSERT_TRUE(inflateRaw(readFile(dir.path("p.deflate")), back));
    EXPECT_EQ(back, text);
}

TEST_F(ToolsTest, ZipPackReplacesOnlyAnArchiveThatIsNotOneOfItsInputs)
{
    const Bytes text = textBytes(20000);
    const std::string a = file("a.txt", text);
    const std::string b = file("b.txt", Bytes(text.begin(), text.begin() + 7000));
    // `zip-pack *.txt`: the first text file is not an archive.
    expectRefused(runTool(zipPack + " '" + a + "' '" + b + "'"), "is not a ZIP archive");
    EXPECT_EQ(readFile(a), text);
    // Nor is a file of fewer than four bytes, or one that starts like a ZIP but is not.
    for (const Bytes& notZip : {Bytes{'P', 'K'}, Bytes{'P', 'K', 7, 8, 0, 0}}) {
        const std::string other = file("other.zip", notZip);
        expectRefused(runTool(zipPack + " '" + other + "' '" + b + "'"), "is not a ZIP archive");
        EXPECT_EQ(readFile(other), notZip);
    }

    // An empty file and an archive are replaced...
    const std::string archive = file("out.zip", {});
    ASSERT_EQ(runTool(zipPack + " '" + archive + "' '" + a + "' '" + b + "'").status, 0);
    expectValidZip(archive, 2);
    const ToolRun again = runTool(zipPack + " '" + archive + "' '" + b + "'");
    EXPECT_EQ(again.status, 0) << again.errors;
    expectValidZip(archive, 1);
    // ...unless the archive is also an input, under any name.
    const Bytes before = readFile(archive);
    ASSERT_EQ(symlink(archive.c_str(), dir.path("alias.zip").c_str()), 0);
    for (const std::string& input : {archive, dir.path("alias.zip")}) {
        SCOPED_TRACE(input);
        expectRefused(runTool(zipPack + " '" + archive + "' '" + b + "' '" + input + "'"), "is also the input");
        EXPECT_EQ(readFile(archive), before);
    }
}

TEST_F(ToolsTest, SourcesThatAreNotRegularFilesAreRefusedWithoutWaiting)
{
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = file("t.txt", textBytes(3000));
    const std::string archive = dir.path("out.zip");
    for (const std::string& source : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(source);
        const ToolRun packed = runTool(zipPack + " '" + archive + "' '" + source + "' '" + text + "'");
        EXPECT_EQ(packed.status, 1) << packed.errors;
        EXPECT_NE(packed.errors.find(source + ": error 0x00000200"), std::string::npos) << packed.errors;
        expectValidZip(archive, 1);
        expectRefused(runTool(deflateRaw + " '" + source + "' '" + dir.path("out.deflate") + "'"), "not a regular file");
    }
    // Nor is a FIFO waited on as the output.
    expectRefused(runTool(zipPack + " '" + fifo + "' '" + text + "'"), "cannot create");
    expectRefused(runTool(deflateRaw + " '" + text + "' '" + fifo + "'"), "cannot create");
}
