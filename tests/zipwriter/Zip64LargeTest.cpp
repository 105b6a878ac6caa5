// Archives past 4 GiB, written for real from sparse sources. They need several GiB of free
// disk and tens of seconds, so they run apart from the other tests: `ctest -L large-archive`.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipReader.h"
#include "zipwriter/ZipWriter.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kBigSize = 4 * kGiB + 100 * (uint64_t{1} << 20);

class Zip64LargeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct statvfs fs {};
        if (statvfs(dir.path("").c_str(), &fs) != 0 || uint64_t{fs.f_bavail} * fs.f_frsize < 10 * kGiB)
            GTEST_SKIP() << "needs 10 GiB free where the temporary files go";
    }

    // A sparse file of size bytes, zero but for a few marks, so that it takes no disk space.
    std::string sparse(const std::string& name, uint64_t size)
    {
        const std::string path = dir.path(name);
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        for (const uint64_t at : {uint64_t{0}, size / 2, size - 3})
            EXPECT_EQ(pwrite(fd, "mark", 3, static_cast<off_t>(at)), 3);
        close(fd);
        return path;
    }

    // The bytes of path from offset to the end.
    static Bytes tail(const std::string& path, uint64_t offset)
    {
        const int fd = open(path.c_str(), O_RDONLY);
        Bytes bytes(fileSize(path) - offset);
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
        close(fd);
        return bytes;
    }

    TempDir dir;
    const std::string archive = dir.path("large.zip");
};

// Also packs the lot with zip-pack, which must need nothing of its own for it.
TEST_F(Zip64LargeTest, EntryOffsetAndDirectoryPastFourGibibytes)
{
    const std::string big = sparse("big.zip", kBigSize);  // stored: its data is the source
    const std::string after = dir.path("after.txt");
    writeFile(after, textBytes(100000));
    settleAccessTime(after);
    const std::string command = std::string(ZIP_PACK_PATH) + " '" + archive + "' '" + big + "' '" + after + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    EXPECT_EQ(runArchiveReaders(archive, 2).failures, "");
    const std::string check = "python3 -c 'import sys, zipfile\n"
                              "big, after = zipfile.ZipFile(sys.argv[1]).infolist()\n"
                              "assert (big.file_size, big.compress_size, big.header_offset) == (int(sys.argv[2]),) * 2 + (0,)\n"
                              "assert big.extract_version == 45 and after.extract_version == 45\n"
                              "assert after.header_offset > 2**32 and after.compress_type == 8' '" +
                              archive + "' " + std::to_string(kBigSize);
    EXPECT_EQ(std::system(check.c_str()), 0);
    // The end record points to the ZIP64 end record through the locator.
    const Bytes end = tail(archive, fileSize(archive) - 98);
    EXPECT_EQ(le32(&end[0]), 0x06064B50u);
    EXPECT_EQ(le32(&end[56]), 0x07064B50u);
    EXPECT_EQ(le32(&end[76 + 16]), 0xFFFFFFFFu) << "directory offset";

    // The second entry appended from a prepared entry comes out as zip-pack's add wrote it.
    const uint64_t secondAt = kBigSize + 30 + 7 + 20 + 17;
    const Bytes packed = tail(archive, secondAt);
    ZipWriterPreparedEntry prepared = nullptr;
    ASSERT_EQ(ZipWriterPrepareEntry("after.txt", after.c_str(), nullptr, nullptr, nullptr, &prepared), ZW_OK);
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipWriterAddFile(zip, "big.zip", big.c_str()), ZW_OK);
    EXPECT_EQ(ZipWriterAddPrepared(zip, prepared), ZW_OK);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    ZipWriterFreePreparedEntry(prepared);
    EXPECT_TRUE(tail(archive, secondAt) == packed) << "the archives differ after the first entry";
}

struct GrowSource {
    std::string path;
    bool grown = false;
};

int growOnce(void* context)
{
    auto* source = static_cast<GrowSource*>(context);
    if (!source->grown)
        source->grown = truncate(source->path.c_str(), static_cast<off_t>(kBigSize)) == 0;
    return 0;
}

// A source just under 4 GiB gets the classic local header; when it grows past what that can
// record while it is read, the entry is removed again and the archive goes on.
TEST_F(Zip64LargeTest, SourceThatGrowsPastItsClassicHeaderIsUndone)
{
    GrowSource grow{sparse("grow.zip", 0xFFFFFFFFu - 16)};
    const std::string small = dir.path("small.txt");
    writeFile(small, textBytes(5000));
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(ZipWriterAddFile(zip, "first.txt", small.c_str()), ZW_OK);
    const Bytes before = readFile(archive);
    EXPECT_EQ(ZipWriterAddFileStoppable(zip, "grow.zip", grow.path.c_str(), growOnce, &grow), ZW_ERR_WRITE);
    EXPECT_TRUE(grow.grown);
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(ZipWriterAddFile(zip, "last.txt", small.c_str()), ZW_OK);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    EXPECT_EQ(runArchiveReaders(archive, 2).failures, "");
}

}  // namespace
