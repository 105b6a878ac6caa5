// Entries compressed ahead of their archive, on several threads, and appended in order: the
// archive must be byte for byte the one the plain adds write, and a prepare that fails, or an
// entry that is freed, must leave nothing behind.

#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipReader.h"
#include "zipwriter/SpillBuffer.h"
#include "zipwriter/ZipWriter.h"
#include "zipwriter/ZipWriterHandleData.h"
#include "zipwriter/ZipWriterPreparedEntryData.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // name in archive, source path

// Names in directory (the spill files must have none).
size_t namesIn(const std::string& directory)
{
    // A directory that can't be opened counts as empty, so a zero here does not prove that it
    // exists.
    DIR* d = opendir(directory.c_str());
    size_t count = 0;
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr)
        count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (d != nullptr)
        closedir(d);
    return count;
}

// Descriptors of this process open on files in directory, named or not.
size_t openFilesIn(const std::string& directory)
{
    // The links in /proc/self/fd still show the old path of an unlinked file, with a suffix added,
    // so matching the start of the target finds nameless files too. The directory must be spelled
    // as the kernel reports it.
    size_t count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (const dirent* e = readdir(d)) {
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminator; the zeroed array and the byte held back supply it. The
        // added slash keeps a sibling such as "spill2" from counting as "spill".
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind(directory + "/", 0) == 0)
            ++count;
    }
    closedir(d);
    return count;
}

int stopAtOnce(void*) { return 1; }

// Gives each test its own temporary directory, with sources and archives at the top and spill
// files in a subdirectory. Keeping them apart lets namesIn and openFilesIn count spill files
// alone.
class PreparedEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir(spill.c_str(), 0700), 0); }

    std::string source(const std::string& name, const Bytes& data)
    {
        const std::string path = dir.path(name);
        writeFile(path, data);
        settleAccessTime(path);
        return path;
    }

    // Builds the reference archive with plain adds. Each call writes to the same path, so callers
    // compare the returned bytes and not the file.
    Bytes packWithAdds(const Entries& entries)
    {
        const std::string path = dir.path("adds.zip");
        ZipWriterHandle zip = ZipWriterCreate(path.c_str());
        EXPECT_NE(zip, nullptr);
        for (const auto& [name, sourcePath] : entries)
            EXPECT_EQ(ZipWriterAddFile(zip, name.c_str(), sourcePath.c_str()), ZW_OK) << name;
        EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
        return readFile(path);
    }

    // Prepares every entry on its own thread.
    std::vector<ZipWriterPreparedEntry> prepareOnThreads(const Entries& entries)
    {
        // Both vectors get their full size before a thread starts, so each thread writes only its
        // own elements, with no lock and no reallocation. A result that was never set stays
        // ZW_ERR_ARGS and fails the check below. The caller must free the returned entries.
        std::vector<ZipWriterPreparedEntry> prepared(entries.size(), nullptr);
        std::vector<ZipWriterResult> results(entries.size(), ZW_ERR_ARGS);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < entries.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs. The other captures are references, which stay valid because all threads are
            // joined before the function returns.
            threads.emplace_back([&, i] {
                results[i] = ZipWriterPrepareEntry(entries[i].first.c_str(), entries[i].second.c_str(), spill.c_str(),
                                                   nullptr, nullptr, &prepared[i]);
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(results[i], ZW_OK) << entries[i].first;
        return prepared;
    }

    // Must stay declared before the two paths below, whose initializers use it.
    TempDir dir;
    const std::string spill = dir.path("spill");
    const std::string archive = dir.path("prepared.zip");
};

}  // namespace

TEST_F(PreparedEntryTest, PreparedOnSeveralThreadsTheArchiveIsTheOneAddsWrite)
{
    const std::string noise = source("noise.bin", randomBytes(6 << 20, 1));  // deflated past the memory bound
    // Three of these are larger than 4 MiB: the two noise entries, at 6 MiB each, and inner.zip at
    // 5 MiB. The others cover an empty source, a backslash and UTF-8 in a name, and a name of 300
    // characters.
    const Entries entries = {
        {"a.txt", source("a.txt", textBytes(300000))},
        {"music.wav", source("music.wav", wavBytes(2))},
        {"noise.bin", noise},
        {"inner.zip", source("inner.zip", randomBytes(5 << 20, 2))},  // stored past the memory bound
        {"empty.wav", source("empty.wav", {})},
        {"dir\\m\xC3\xBAsica.txt", source("u.txt", textBytes(5000))},
        {std::string(300, 'n'), source("long", Bytes(1000, 'x'))},
        {"noise again.bin", noise},
    };
    const Bytes expected = packWithAdds(entries);

    std::vector<ZipWriterPreparedEntry> prepared = prepareOnThreads(entries);
    // No names but three open descriptors: the spilled bytes are reachable only through the
    // descriptors, so nothing is left on disk once those are closed.
    EXPECT_EQ(namesIn(spill), 0u);
    EXPECT_EQ(openFilesIn(spill), 3u) << "the three entries past 4 MiB spill to a file each";
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    for (ZipWriterPreparedEntry entry : prepared)
        EXPECT_EQ(ZipWriterAddPrepared(zip, entry), ZW_OK);
    // The same prepared entry may be appended again.
    EXPECT_EQ(ZipWriterAddPrepared(zip, prepared[2]), ZW_OK);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    // Freed only after the last append, since entry 2 is used twice. The count below then shows
    // that freeing closed the spill files.
    for (ZipWriterPreparedEntry entry : prepared)
        ZipWriterFreePreparedEntry(entry);
    EXPECT_EQ(openFilesIn(spill), 0u);

    // The reference needs the repeated entry as well. Eight entries plus the repeat make nine, so
    // the repeat is at index 8 when its data is compared with the source below.
    Entries withRepeat = entries;
    withRepeat.push_back(entries[2]);
    EXPECT_TRUE(readFile(archive) == packWithAdds(withRepeat)) << "the archives differ";
    ZipView view;
    std::string error;
    ASSERT_TRUE(readZip(readFile(archive), view, error)) << error;
    ASSERT_EQ(view.entries.size(), withRepeat.size());
    EXPECT_EQ(view.entries[8].data, readFile(noise));
    EXPECT_EQ(runArchiveReaders(archive, withRepeat.size()).failures, "");
}

TEST_F(PreparedEntryTest, FailedPrepareLeavesNothingBehind)
{
    // At 6 MiB this passes the memory bound, so the row with a missing spill directory really has
    // to open a spill file and gets ZW_ERR_WRITE.
    const std::string big = source("big.bin", randomBytes(6 << 20, 3));
    // One row for each way to fail, with the result it must give. The directory row passes the
    // spill directory itself as the source, and /proc/self/mem can be opened but not read at
    // offset 0.
    struct Case {
        const char* what;
        std::string name, path, spillDirectory;
        ZipWriterStopFn stop;
        ZipWriterResult result;
    } cases[] = {
        {"empty name", "", big, spill, nullptr, ZW_ERR_ARGS},
        {"missing source", "x", dir.path("missing"), spill, nullptr, ZW_ERR_OPEN},
        {"directory", "x", spill, spill, nullptr, ZW_ERR_OPEN},
        {"device", "x", "/dev/zero", spill, nullptr, ZW_ERR_OPEN},
        {"read fails", "x", "/proc/self/mem", spill, nullptr, ZW_ERR_OPEN},
        {"stopped", "big.bin", big, spill, stopAtOnce, ZW_ERR_STOPPED},
        {"no spill directory", "big.bin", big, dir.path("missing"), nullptr, ZW_ERR_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipWriterPreparedEntry out = nullptr;
        EXPECT_EQ(ZipWriterPrepareEntry(c.name.c_str(), c.path.c_str(), c.spillDirectory.c_str(), c.stop, nullptr, &out),
                  c.result);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(namesIn(spill), 0u);
        EXPECT_EQ(openFilesIn(spill), 0u);
    }
    // With nowhere to put the handle the call is refused, though the source and the spill
    // directory are good.
    EXPECT_EQ(ZipWriterPrepareEntry("x", big.c_str(), spill.c_str(), nullptr, nullptr, nullptr), ZW_ERR_ARGS);
}

// A stop during a spilling prepare: the file it spilled to goes with it.
TEST_F(PreparedEntryTest, StoppedPrepareClosesItsSpillFile)
{
    const std::string big = source("big.zip", randomBytes(6 << 20, 4));
    unsigned asked = 0;
    // Has no captures, so it converts to a plain function pointer; the counter travels through the
    // context argument. It lets 300 calls pass and stops on the 301st.
    const auto stopLate = [](void* context) { return ++*static_cast<unsigned*>(context) > 300 ? 1 : 0; };
    ZipWriterPreparedEntry out = nullptr;
    EXPECT_EQ(ZipWriterPrepareEntry("big.zip", big.c_str(), spill.c_str(), stopLate, &asked, &out), ZW_ERR_STOPPED);
    // Reckons 16 KiB of source for each call. 256 calls make exactly 4 MiB, so at least 257 are
    // needed; 301 give 4931584 bytes, past the bound but short of the 6 MiB source. If the reading
    // step changes, this and the 300 above must change with it.
    EXPECT_GT(asked * 16384u, 4u << 20) << "stopped before the memory bound was passed";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(openFilesIn(spill), 0u);
}

TEST_F(PreparedEntryTest, AddPreparedRefusesWhatAnAddRefuses)
{
    ZipWriterPreparedEntry entry = nullptr;
    ASSERT_EQ(ZipWriterPrepareEntry("a.txt", source("a.txt", textBytes(1000)).c_str(), spill.c_str(), nullptr, nullptr,
                                    &entry),
              ZW_OK);
    // Stack objects with a kind the library does not accept, standing for handles that it did not
    // create.
    ZipWriterHandleData foreignWriter{7, nullptr};
    ZipWriterPreparedEntryData foreignEntry{7, nullptr};
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipWriterAddPrepared(nullptr, entry), ZW_ERR_ARGS);
    EXPECT_EQ(ZipWriterAddPrepared(zip, nullptr), ZW_ERR_ARGS);
    EXPECT_EQ(ZipWriterAddPrepared(&foreignWriter, entry), ZW_ERR_HANDLE);
    EXPECT_EQ(ZipWriterAddPrepared(zip, &foreignEntry), ZW_ERR_HANDLE);
    // Must do nothing: the object is on the stack, so really freeing it would be an error. The
    // kind is checked afterwards to show that it was left alone. A null entry must be accepted as
    // well.
    ZipWriterFreePreparedEntry(&foreignEntry);
    ZipWriterFreePreparedEntry(nullptr);
    EXPECT_EQ(foreignEntry.kind, 7u);

    // An entry prepared from the archive (before the writer emptied it) is the archive itself.
    ZipWriterPreparedEntry self = nullptr;
    ASSERT_EQ(ZipWriterAddPrepared(zip, entry), ZW_OK);
    ASSERT_EQ(ZipWriterPrepareEntry("self.zip", archive.c_str(), spill.c_str(), nullptr, nullptr, &self), ZW_OK);
    // Taken after the one good append, so the comparison shows that the refused one wrote nothing.
    // The close must still succeed: a refusal, unlike a failed write, leaves the archive usable.
    const Bytes before = readFile(archive);
    EXPECT_EQ(ZipWriterAddPrepared(zip, self), ZW_ERR_OPEN);
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    ZipWriterFreePreparedEntry(self);
    ZipWriterFreePreparedEntry(entry);
    EXPECT_EQ(runArchiveReaders(archive, 1).failures, "");
}

// A name chosen only when the entry is appended: the archive is the one adds under that name
// write, a UTF-8 name marked as such, and a name whose suffix would choose another method refused.
TEST_F(PreparedEntryTest, AnEntryAppendedUnderAnotherNameIsTheOneAnAddWritesUnderIt)
{
    const std::string text = source("a.txt", textBytes(20000));
    const std::string wav = source("b.wav", wavBytes(1));
    // These are the names given at append time. The first equals the prepared name; the others add
    // a folder, a folder with UTF-8 characters, and a different base name. Each keeps its suffix.
    const Entries entries = {
        {"a.txt", text}, {"CD1/a.txt", text}, {"m\xC3\xBAsica/b.wav", wav}, {"b (2).wav", wav}};
    const Bytes expected = packWithAdds(entries);

    // Prepared in the same order as entries, because the loop below pairs them by index.
    const auto prepared = prepareOnThreads({{"a.txt", text}, {"a.txt", text}, {"b.wav", wav}, {"b.wav", wav}});
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(ZipWriterAddPreparedAs(zip, prepared[i], entries[i].first.c_str()), ZW_OK) << entries[i].first;
    // The three refusals that follow must leave the file as it is here, and the final comparison
    // with the reference shows that they did not disturb the close either.
    const Bytes before = readFile(archive);
    EXPECT_EQ(ZipWriterAddPreparedAs(zip, prepared[0], "a.txt.gz"), ZW_ERR_ARGS) << "stored, not deflated";
    EXPECT_EQ(ZipWriterAddPreparedAs(zip, prepared[0], ""), ZW_ERR_ARGS);
    EXPECT_EQ(ZipWriterAddPreparedAs(zip, prepared[0], nullptr), ZW_ERR_ARGS);
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    for (ZipWriterPreparedEntry entry : prepared)
        ZipWriterFreePreparedEntry(entry);

    EXPECT_TRUE(readFile(archive) == expected) << "the archives differ";
}

// A file size limit makes the archive's writes fail midway, as a full disk would.
TEST_F(PreparedEntryTest, WriteFailureWhileAppendingBreaksTheArchive)
{
    // Both entries are prepared before the limit applies, so only writes made by the archive can
    // run into it.
    ZipWriterPreparedEntry big = nullptr, small = nullptr;
    ASSERT_EQ(ZipWriterPrepareEntry("big.bin", source("big.bin", randomBytes(200000, 5)).c_str(), spill.c_str(),
                                    nullptr, nullptr, &big),
              ZW_OK);
    ASSERT_EQ(ZipWriterPrepareEntry("small.txt", source("small.txt", {'o', 'k'}).c_str(), spill.c_str(), nullptr,
                                    nullptr, &small),
              ZW_OK);
    // Each step has its own bit in the status, so one number tells which ones failed: 12 means the
    // second and third appends (4 + 8).
    const int failed = withFileSizeLimit(50000, [&] {
        ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
        int status = zip == nullptr ? 1 : 0;
        status |= ZipWriterAddPrepared(zip, small) == ZW_OK ? 0 : 2;
        // 200000 random bytes hardly shrink, so they can't fit under the limit of 50000. After
        // that even the small entry, which was accepted before, must get ZW_ERR_FAILED.
        status |= ZipWriterAddPrepared(zip, big) == ZW_ERR_WRITE ? 0 : 4;
        status |= ZipWriterAddPrepared(zip, small) == ZW_ERR_FAILED ? 0 : 8;
        // Taken after the failure: the close must report the write error and add nothing more to
        // the broken file.
        const Bytes before = readFile(archive);
        status |= ZipWriterClose(zip) == ZW_ERR_WRITE ? 0 : 16;
        status |= readFile(archive) == before ? 0 : 32;
        return status;
    });
    EXPECT_EQ(failed, 0) << "failed steps (bit mask): " << failed;
    ZipWriterFreePreparedEntry(big);
    ZipWriterFreePreparedEntry(small);
}

TEST(SpillBuffer, GivesBackItsBytesInOrderAcrossTheMemoryBoundAndNamesNoFile)
{
    TempDir dir;
    const Bytes input = randomBytes(10000, 6);
    // With 10000 bytes of input, the three bounds keep everything in memory, split it between
    // memory and file, and send everything to the file.
    for (const size_t memoryBytes : {size_t{20000}, size_t{1000}, size_t{0}}) {
        SCOPED_TRACE(memoryBytes);
        zw::SpillBuffer buffer(dir.path("").c_str(), memoryBytes);
        // Steps run 1, 4, 13, 40, 121, 364, 96, 289, 868 and so on, never above 997. The append of
        // 868 bytes starts at 928 and so crosses the bound of 1000 in the middle of a piece. The
        // min cuts the last step to what is left.
        for (size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 % 997 + 1)
            ASSERT_TRUE(buffer.append(input.data() + at, static_cast<uint32_t>(std::min(step, input.size() - at))));
        EXPECT_EQ(buffer.size(), input.size());
        EXPECT_EQ(buffer.spilled(), memoryBytes < input.size());
        EXPECT_EQ(namesIn(dir.path("")), 0u);
        // The second pass shows that a replay does not use up the buffer, which appending one
        // prepared entry twice relies on.
        for (int pass = 0; pass < 2; ++pass) {
            Bytes output;
            // 333 divides neither 1000 nor 10000, so full pieces of this size do not line up with
            // the memory bound or with the end.
            uint8_t scratch[333];
            ASSERT_TRUE(buffer.replay(scratch, sizeof scratch, [&](const uint8_t* bytes, uint32_t count) {
                output.insert(output.end(), bytes, bytes + count);
                return count <= sizeof scratch;
            }));
            EXPECT_TRUE(output == input) << "pass " << pass;
        }
    }
}
