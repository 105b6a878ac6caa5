// Archives past the classic limits: the ZIP64 records appear when, and only when, a count, size
// or offset needs them, and the independent readers accept the result.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/statvfs.h>

#include "TestSupport.h"
#include "ZipReader.h"
#include "zipwriter/EntryName.h"
#include "zipwriter/EntryRecord.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipWriter.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

void expectReadersAccept(const std::string& path, size_t entries)
{
    const ReaderVerdict verdict = runArchiveReaders(path, entries);
    EXPECT_EQ(verdict.failures, "");
    if (!verdict.missing.empty())
        std::printf("not checked with (missing): %s\n", verdict.missing.c_str());
}

zw::EntryRecord recordFor(const char* name, uint64_t size, uint64_t offset)
{
    zw::EntryName entryName;
    EXPECT_TRUE(zw::EntryName::make(name, entryName));
    zw::FileInfo info;
    info.size = size;
    zw::EntryRecord record = zw::EntryRecord::start(entryName, info);
    record.localHeaderOffset = offset;
    return record;
}

}  // namespace

// A source's size fixes, before any data is written, whether its local header has room for
// 64-bit sizes: a stored entry's data is the source, a deflated one may grow a little.
TEST(Zip64Records, LocalHeaderReservesSixtyFourBitSizesFromTheSourceSize)
{
    struct Case {
        const char* name;
        uint64_t size;
        bool zip64;
    } cases[] = {
        {"a.zip", 0xFFFFFFFEu, false}, {"a.zip", 0xFFFFFFFFu, true}, {"a.zip", 5 * kGiB, true},
        {"a.wav", 3 * kGiB, false},    {"a.wav", 7 * kGiB / 2, true},  {"a.wav", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        const zw::EntryRecord record = recordFor(c.name, c.size, 0);
        uint8_t header[zw::EntryRecord::kMaxLocalHeaderBytes];
        const uint32_t length = record.localHeader(c.name, header);
        ASSERT_EQ(length, record.localHeaderSize());
        EXPECT_EQ(le16(header + 4), c.zip64 ? 45 : 20);
        EXPECT_EQ(le16(header + 28), c.zip64 ? 20 + 17 : 17);
        if (c.zip64) {
            EXPECT_EQ(le32(header + 18), 0xFFFFFFFFu);
            EXPECT_EQ(le32(header + 22), 0xFFFFFFFFu);
            EXPECT_EQ(le16(header + 35), 0x0001);
            EXPECT_EQ(le16(header + 37), 16);
            EXPECT_EQ(le64(header + 39), c.size);  // uncompressed first
        }
    }
}

// The central record holds in its ZIP64 field just the values whose 32-bit field is the marker.
TEST(Zip64Records, CentralRecordCarriesOnlyTheValuesThatPassTheClassicFields)
{
    struct Case {
        uint64_t size, offset;
        std::vector<uint64_t> zip64Values;
    } cases[] = {
        {1000, 0xFFFFFFFEu, {}},
        {1000, 0xFFFFFFFFu, {0xFFFFFFFFu}},
        {5 * kGiB, 7 * kGiB, {5 * kGiB, 5 * kGiB, 7 * kGiB}},
        {5 * kGiB, 100, {5 * kGiB, 5 * kGiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.offset));
        const zw::EntryRecord record = recordFor("a.zip", c.size, c.offset);
        uint8_t central[zw::EntryRecord::kMaxCentralRecordBytes];
        ASSERT_EQ(record.centralRecord("a.zip", central), record.centralRecordSize());
        const bool zip64 = !c.zip64Values.empty();
        EXPECT_EQ(le16(central + 6), zip64 ? 45 : 20);
        EXPECT_EQ(le32(central + 42), c.offset > 0xFFFFFFFEu ? 0xFFFFFFFFu : c.offset);
        const uint16_t extraLength = le16(central + 30);
        const uint8_t* extra = central + 46 + 5;
        if (!zip64) {
            EXPECT_EQ(extraLength, 9);
            continue;
        }
        ASSERT_EQ(extraLength, 4 + 8 * c.zip64Values.size() + 9);
        EXPECT_EQ(le16(extra), 0x0001);
        for (size_t i = 0; i < c.zip64Values.size(); ++i)
            EXPECT_EQ(le64(extra + 4 + 8 * i), c.zip64Values[i]) << i;
    }
}

// 65535 entries still fit the end record; one more needs the ZIP64 end record and locator.
TEST(Zip64Archive, EntryCountPastTheClassicFieldGetsTheZip64EndRecord)
{
    TempDir dir;
    const std::string tiny = dir.path("tiny.txt");
    writeFile(tiny, {'h', 'i'});
    for (const size_t count : {size_t{65535}, size_t{70000}}) {
        SCOPED_TRACE(count);
        const std::string archive = dir.path("many.zip");
        ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
        ASSERT_NE(zip, nullptr);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(ZipWriterAddFile(zip, ("e" + std::to_string(i) + ".txt").c_str(), tiny.c_str()), ZW_OK) << i;
        ASSERT_EQ(ZipWriterClose(zip), ZW_OK);

        const Bytes bytes = readFile(archive);
        ZipView view;
        std::string error;
        ASSERT_TRUE(readZip(bytes, view, error)) << error;
        ASSERT_EQ(view.entries.size(), count);
        EXPECT_EQ(view.zip64End, count > 65535);
        EXPECT_EQ(le16(&bytes[bytes.size() - 12]), 0xFFFF);  // the classic count, held at its top
        EXPECT_EQ(view.entries.back().name, "e" + std::to_string(count - 1) + ".txt");
        for (const ZipEntryView& e : view.entries)
            ASSERT_TRUE(e.versionNeeded == 20 && !e.centralZip64 && !e.localZip64) << e.name;
        expectReadersAccept(archive, count);
    }
}
