/*
 * Runs the archive writer on real files in a temporary directory and checks what lands on disk.
 * The usual path is to write sources with known contents, modes and times, pack them under chosen
 * entry names, close the handle, and read the result back twice, through readZip and through the
 * unzip program. The end record appears only on closing, so reading back comes last. Other tests
 * compare the file before and after a call, because a refused or stopped add must leave it
 * unchanged and the handle usable, while a real write failure makes later adds fail too.
 */
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipReader.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipArchiveWriter.h"
#include "zipwriter/ZipFormat.h"
#include "zipwriter/ZipWriter.h"
#include "zipwriter/ZipWriterHandleData.h"

namespace {

// Each test gets a fresh object, and with it its own temporary directory and archive path, so
// tests share no files. The helpers return paths and views by value, which lets a test nest
// source() calls inside the list it gives to pack().
class ZipWriterTest : public ::testing::Test {
protected:
    std::string source(const std::string& name, const Bytes& data, mode_t mode = 0644)
    {
        const std::string path = dir.path(name);
        writeFile(path, data);
        // The mode is set after the write: a mode such as 0444 would otherwise stop the write for
        // an ordinary user, and the umask could alter the mode of a newly created file.
        chmod(path.c_str(), mode);
        return path;
    }

    // unzip answers 1 (a warning) for an archive without entries.
    ZipView readBack(const std::string& path, int unzipStatus = 0)
    {
        ZipView view;
        std::string error;
        EXPECT_TRUE(readZip(readFile(path), view, error)) << error;
        // A second opinion that doesn't depend on readZip. The path stands in single quotes for
        // the shell, so it must not contain one itself.
        const int status = std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str());
        // system() gives a wait status, not an exit code, hence the macros. If unzip isn't
        // installed the shell exits with 127, so the check fails rather than being passed over.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == unzipStatus) << "unzip -t on " << path << ": " << status;
        return view;
    }

    // Packs (name, source path) pairs, expecting every step to succeed.
    ZipView pack(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
        // ASSERT macros need a function that returns void, so this helper can only use EXPECT and
        // runs on after a failure. With a null handle the adds and the close then report
        // ZW_ERR_ARGS.
        EXPECT_NE(zip, nullptr);
        for (const auto& [name, path] : entries)
            EXPECT_EQ(ZipWriterAddFile(zip, name.c_str(), path.c_str()), ZW_OK) << name;
        // Closing must come before reading back, since it writes the end record by which a reader
        // finds the entries.
        EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
        return readBack(archive);
    }

    // Must stay declared before archive, whose initializer calls dir.path(): members are
    // initialized in the order of their declaration.
    TempDir dir;
    std::string archive = dir.path("out.zip");
};

// Gives a file whole-second times, so the expected header fields can be computed exactly. A failed
// ASSERT here only leaves this function; the calling test goes on.
void setTimes(const std::string& path, time_t access, time_t write)
{
    // utimensat expects the access time first and the modification time second.
    const struct timespec times[2] = {{access, 0}, {write, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Stops an add once it has been let read `allowed` blocks.
struct StopAfter {
    unsigned allowed;
    // Counts the call that answers "stop" as well, so after a stop it is allowed + 1 if nothing
    // asked again. A larger value shows that the add went on after being told to stop.
    unsigned asked = 0;
};

// The increment happens on every call, whatever the answer. With allowed = 1 the first call
// compares 0 with 1 and returns 0, the second compares 1 with 1 and returns 1.
int stopAfter(void* context)
{
    auto* stop = static_cast<StopAfter*>(context);
    return stop->asked++ >= stop->allowed ? 1 : 0;
}

// Uses timegm rather than mktime, so the result doesn't depend on TZ, which one of the tests
// changes. The struct tm counts years from 1900 and months from 0.
time_t utcTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    return timegm(&t);
}

}  // namespace

TEST_F(ZipWriterTest, ArchiveWithoutEntriesIsTheTwentyTwoByteEndRecord)
{
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    // Four signature bytes and 18 zero bytes: the counts, the directory's size and offset and the
    // comment length are all zero when there are no entries.
    const Bytes expected = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(readFile(archive), expected);
    readBack(archive, 1);
}

// Packs one compressible file, one file with a stored extension and two empty files, so that both
// methods are seen with and without data. The checks then go field by field, and finally add up
// the record sizes to show that there are no gaps.
TEST_F(ZipWriterTest, EntriesCarryTheRecordsAValidArchiveNeeds)
{
    const Bytes text = textBytes(100000);
    const time_t written = utcTime(2026, 3, 1, 13, 45, 31);
    const time_t accessed = utcTime(2026, 3, 2, 8, 0, 0);
    const std::string textPath = source("a.txt", text);
    setTimes(textPath, accessed, written);
    const ZipView view = pack({{"a.txt", textPath},
                               {"inner.zip", source("inner.zip", randomBytes(5000, 1))},
                               {"empty.wav", source("empty.wav", {})},
                               {"empty.gz", source("empty.gz", {})}});
    ASSERT_EQ(view.entries.size(), 4u);

    const ZipEntryView& deflated = view.entries[0];
    EXPECT_EQ(deflated.versionMadeBy, zw::kVersionMadeBy);
    EXPECT_EQ(deflated.versionNeeded, 20);
    EXPECT_EQ(deflated.method, 8);
    EXPECT_EQ(deflated.flags, 0x0002);
    EXPECT_EQ(deflated.data, text);
    EXPECT_LT(deflated.compressedSize, text.size() / 2);
    // DOS time has five bits for seconds and counts them in pairs, so 31 seconds becomes 15. The
    // odd second is lost here but kept in the extra field checked below.
    EXPECT_EQ(deflated.dosTime, 13 << 11 | 45 << 5 | 15);
    // The year is counted from 1980 in the top seven bits, followed by four bits of month and five
    // of day: 46, 3 and 1.
    EXPECT_EQ(deflated.dosDate, (2026 - 1980) << 9 | 3 << 5 | 1);
    // The extended timestamp field takes 17 bytes: a 2-byte tag, a 2-byte length of 13, one flags
    // byte and three 4-byte times for modification, access and creation.
    ASSERT_EQ(deflated.localExtra.size(), 17u);
    EXPECT_EQ(le16(&deflated.localExtra[0]), 0x5455);
    EXPECT_EQ(le16(&deflated.localExtra[2]), 13);
    EXPECT_EQ(deflated.localExtra[4], 7);
    EXPECT_EQ(le32(&deflated.localExtra[5]), static_cast<uint32_t>(written));
    EXPECT_EQ(le32(&deflated.localExtra[9]), static_cast<uint32_t>(accessed));
    // A test can't set the creation time with utimensat, so this is only compared with the clock,
    // leaving ten minutes of slack.
    EXPECT_NEAR(static_cast<double>(le32(&deflated.localExtra[13])), static_cast<double>(time(nullptr)), 600);
    // The central copy carries just the modification time, giving a length of 5, yet its flags
    // byte stays 7 because it tells which times the local copy has.
    const Bytes centralExtra = {0x55, 0x54, 5, 0, 7, deflated.localExtra[5], deflated.localExtra[6],
                                deflated.localExtra[7], deflated.localExtra[8]};
    EXPECT_EQ(deflated.centralExtra, centralExtra);

    const ZipEntryView& stored = view.entries[1];
    EXPECT_EQ(stored.method, 0);
    EXPECT_EQ(stored.flags, 0x0000);
    EXPECT_EQ(stored.compressedSize, 5000u);

    const ZipEntryView& emptyDeflated = view.entries[2];
    EXPECT_EQ(emptyDeflated.method, 8);
    EXPECT_EQ(emptyDeflated.flags, 0x0002);
    // Deflate has no zero-length form: an empty stream still needs a final block. With fixed codes
    // that is three header bits and a seven-bit end code, which fill two bytes, 03 00.
    EXPECT_EQ(emptyDeflated.compressedSize, 2u);
    EXPECT_EQ(emptyDeflated.uncompressedSize, 0u);
    EXPECT_EQ(emptyDeflated.crc, 0u);
    const Bytes bytes = readFile(archive);
    // Data starts after the 30 fixed bytes of the local header, the name and the 17-byte extra
    // field.
    const size_t dataAt = emptyDeflated.localHeaderOffset + 30 + emptyDeflated.name.size() + 17;
    EXPECT_EQ(bytes[dataAt], 0x03);
    EXPECT_EQ(bytes[dataAt + 1], 0x00);

    const ZipEntryView& emptyStored = view.entries[3];
    EXPECT_EQ(emptyStored.method, 0);
    EXPECT_EQ(emptyStored.compressedSize, 0u);
    EXPECT_EQ(emptyStored.uncompressedSize, 0u);

    // Each local header follows the previous entry's data; the directory follows the last.
    uint64_t expectedOffset = 0;
    // The sum also proves that no data descriptor or padding follows an entry's data, as either
    // would move the next header.
    for (const auto& e : view.entries) {
        EXPECT_EQ(e.localHeaderOffset, expectedOffset) << e.name;
        expectedOffset += 30 + static_cast<uint32_t>(e.name.size()) + 17 + e.compressedSize;
    }
    EXPECT_EQ(view.directoryOffset, expectedOffset);
    // Four directory records of 46 fixed bytes and a 9-byte extra field, plus the name lengths 5,
    // 9, 9 and 8: 220 + 31 = 251.
    EXPECT_EQ(view.directorySize, 4 * (46 + 9) + 5 + 9 + 9 + 8);
}

// Archives within the classic limits keep the bytes they had before the writer knew ZIP64: the
// fingerprint (size and CRC-32 of the whole archive) was taken from that writer. The file system
// sets the creation time, so its field is zeroed first; everything else is fixed here.
TEST_F(ZipWriterTest, ClassicArchiveKeepsItsBytes)
{
    const time_t written = utcTime(2026, 3, 1, 13, 45, 31);
    const time_t accessed = utcTime(2026, 3, 2, 8, 0, 0);
    // The list covers deflated text, noise, a stored entry, an empty entry and a non-ASCII name
    // with a backslash. Changing the order, a name or a content changes the fingerprint.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"a.txt", source("a.txt", textBytes(200000))},
        {"noise.bin", source("noise.bin", randomBytes(70000, 9))},
        {"inner.zip", source("inner.zip", Bytes(3000, 'z'))},
        {"empty.wav", source("empty.wav", {})},
        {"m\xC3\xBAsica\\b.txt", source("b.txt", textBytes(999))},
    };
    for (const auto& entry : entries)
        setTimes(entry.second, accessed, written);
    const ZipView view = pack(entries);
    Bytes bytes = readFile(archive);
    // The creation time is the last of the three times: 30 header bytes, the name, then 4 + 1 + 4
    // + 4 = 13 bytes of the extra field lie before it. The central records don't hold this time,
    // so only the local headers need the treatment.
    for (const ZipEntryView& e : view.entries)
        std::fill_n(bytes.begin() + static_cast<long>(e.localHeaderOffset + 30 + e.name.size() + 13), 4, 0);
    EXPECT_EQ(bytes.size(), 135915u);
    EXPECT_EQ(zlibCrc(bytes), 1235889630u);
}

TEST_F(ZipWriterTest, ExternalAttributesFollowTheOwnerPermissions)
{
    const ZipView view = pack({{"rw", source("rw", {1}, 0644)},
                               {"ro", source("ro", {1}, 0444)},
                               {"exe", source("exe", {1}, 0755)}});
    ASSERT_EQ(view.entries.size(), 3u);
    // The upper half is a Unix mode and the lower half holds the DOS bits. 0644 gives 0x8180,
    // octal 100600: a regular file with the owner's bits alone, group and others dropped. The low
    // byte 0x20 is the archive bit; 0444 adds the read-only bit and gives 0x21.
    EXPECT_EQ(view.entries[0].externalAttributes, 0x81800020u);
    EXPECT_EQ(view.entries[1].externalAttributes, 0x81000021u);
    EXPECT_EQ(view.entries[2].externalAttributes, 0x81C00020u);
}

TEST_F(ZipWriterTest, DosTimeIsUtcAndHeldToItsRange)
{
    // A zone far from UTC makes any local-time conversion visible: on 1 March Auckland is 13 hours
    // ahead, so 13:45 would turn into 02:45 of the next day.
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
    struct Case {
        time_t written;
        uint16_t date, time;
    } cases[] = {
        {utcTime(2026, 3, 1, 13, 45, 31), (2026 - 1980) << 9 | 3 << 5 | 1, 13 << 11 | 45 << 5 | 15},
        {utcTime(1975, 6, 1, 0, 0, 0), 0 << 9 | 1 << 5 | 1, 0},
        {utcTime(1980, 1, 1, 0, 0, 1), 0 << 9 | 1 << 5 | 1, 0},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = source("t" + std::to_string(i), {1});
        setTimes(path, cases[i].written, cases[i].written);
        entries.push_back({"t" + std::to_string(i), path});
    }
    const ZipView view = pack(entries);
    // TZ is cleared as soon as the archive has been made, so the checks and later tests don't run
    // in the Auckland zone.
    unsetenv("TZ");
    tzset();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.entries[i].dosDate, cases[i].date);
        EXPECT_EQ(view.entries[i].dosTime, cases[i].time);
    }
}

TEST_F(ZipWriterTest, NamesAreCutTurnedToSlashesAndChooseTheMethod)
{
    // All cases share one source, so differences in method can only come from the entry name.
    const std::string path = source("data", Bytes(300, 'q'));
    const std::string longName(300, 'n');
    struct Case {
        std::string name, stored;
        uint16_t method;
    } cases[] = {
        {"music\\track.flac", "music/track.flac", 8},
        {"a.ZIP", "a.ZIP", 0},
        {"b.Gz", "b.Gz", 0},
        {"c.tgz", "c.tgz", 0},
        {"a.tar.gz", "a.tar.gz", 0},
        {"x.z", "x.z", 0},
        {"old.LZH", "old.LZH", 0},
        {"a.gz.flac", "a.gz.flac", 8},
        {"noext", "noext", 8},
        {"dot.", "dot.", 8},
        {"dir.zip\\file", "dir.zip/file", 8},
        {longName, longName.substr(0, 259), 8},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, path});
    const ZipView view = pack(entries);
    ASSERT_EQ(view.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name.substr(0, 20));
        EXPECT_EQ(view.entries[i].name, cases[i].stored);
        EXPECT_EQ(view.entries[i].method, cases[i].method);
        EXPECT_EQ(view.entries[i].flags, cases[i].method == 8 ? 0x0002 : 0x0000);
    }
}

TEST_F(ZipWriterTest, ValidUtf8NamesBeyondAsciiAreMarked)
{
    const std::string path = source("data", {1, 2, 3});
    // Two ASCII bytes and 150 two-byte characters, 302 bytes in all. After "ab", 128 characters
    // reach byte 258, and byte 259 would be the first half of the next one.
    const std::string accents = "ab" + [] {
        std::string s;
        for (int i = 0; i < 150; ++i)
            s += "\xC3\xA9";  // é
        return s;
    }();
    struct Case {
        std::string name;
        uint16_t flags;
        size_t storedLength;
    } cases[] = {
        {"m\xC3\xBAsica/\xC3\xB1.wav", 0x0802, 14},
        {"plain.wav", 0x0002, 9},
        {"bad\xFF\xFE.wav", 0x0002, 9},
        {"overlong\xC0\xAF.wav", 0x0002, 14},
        // 259 bytes would end inside a character: the cut keeps whole characters.
        {accents, 0x0802, 258},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, path});
    const ZipView view = pack(entries);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.entries[i].flags, cases[i].flags);
        EXPECT_EQ(view.entries[i].name, cases[i].name.substr(0, cases[i].storedLength));
    }
}

// The writer doesn't look for duplicates: the second add neither replaces the first nor fails, and
// the directory keeps the order of the adds.
TEST_F(ZipWriterTest, SameNameTwiceGivesTwoEntriesInOrder)
{
    const ZipView view = pack({{"song.wav", source("one", Bytes(100, 'a'))},
                               {"song.wav", source("two", Bytes(200, 'b'))}});
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[0].data, Bytes(100, 'a'));
    EXPECT_EQ(view.entries[1].data, Bytes(200, 'b'));
}

TEST_F(ZipWriterTest, LargeAndAudioSourcesRoundTrip)
{
    const Bytes wav = wavBytes(4);
    const std::string wavPath = source("music.wav", wav);
    std::vector<std::pair<std::string, std::string>> entries = {
        {"music.wav", wavPath},
        {"noise.bin", source("noise.bin", randomBytes(1 << 20, 4))},
        {"big.txt", source("big.txt", textBytes(3 << 20))},
    };
    const std::string flacPath = dir.path("music.flac");
    // The FLAC case is a bonus: where the flac program is missing or fails, the shell's status
    // isn't 0 and the entry is left out.
    if (std::system(("flac -s -f -o '" + flacPath + "' '" + wavPath + "' 2>/dev/null").c_str()) == 0)
        entries.push_back({"music.flac", flacPath});
    const ZipView view = pack(entries);
    ASSERT_EQ(view.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(view.entries[i].data, readFile(entries[i].second)) << entries[i].first;
}

TEST_F(ZipWriterTest, UnreadableSourcesLeaveTheArchiveAsItWas)
{
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(ZipWriterAddFile(zip, "first.txt", source("first.txt", textBytes(5000)).c_str()), ZW_OK);
    // The size is taken while the handle is still open, so the test also relies on a finished add
    // having reached the file and not waiting in a buffer.
    const uint64_t before = fileSize(archive);
    const Bytes contentBefore = readFile(archive);
    // Missing, a directory, a file whose first read fails, and the archive itself.
    for (const std::string& bad : {dir.path("missing"), dir.path(""), std::string("/proc/self/mem"), archive}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ZipWriterAddFile(zip, "bad.bin", bad.c_str()), ZW_ERR_OPEN);
        EXPECT_EQ(fileSize(archive), before);
    }
    EXPECT_EQ(readFile(archive), contentBefore);
    // The refusals must not stick: the next good add continues where the first entry ended, and
    // the failed attempts leave no directory records behind.
    EXPECT_EQ(ZipWriterAddFile(zip, "second.txt", source("second.txt", textBytes(7000)).c_str()), ZW_OK);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    const ZipView view = readBack(archive);
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[1].name, "second.txt");
}

// Opening a FIFO that has no writer waits for one, so the adds run in a child under an alarm:
// a blocked open ends the child with SIGALRM instead of hanging the suite.
TEST_F(ZipWriterTest, SourcesThatAreNotRegularFilesAreRefusedAtOnce)
{
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.path("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    // The address was zeroed and the ASSERT left at least one byte over, so the copied path stays
    // null-terminated.
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string first = source("first.txt", textBytes(5000));
    const std::string second = source("second.txt", textBytes(7000));

    // Failed gtest checks in a child don't reach the parent, so the child collects one bit for
    // each kind of failed step and hands them over as its exit status. The highest sum is 31, well
    // inside the eight bits an exit status has.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
        int status = ZipWriterAddFile(zip, "first.txt", first.c_str()) == ZW_OK ? 0 : 1;
        const uint64_t before = fileSize(archive);
        for (const std::string& bad : {fifo, socketPath, std::string("/dev/null"), std::string("/dev/zero")}) {
            status |= ZipWriterAddFile(zip, "bad", bad.c_str()) == ZW_ERR_OPEN ? 0 : 2;
            status |= fileSize(archive) == before ? 0 : 4;
        }
        status |= ZipWriterAddFile(zip, "second.txt", second.c_str()) == ZW_OK ? 0 : 8;
        status |= ZipWriterClose(zip) == ZW_OK ? 0 : 16;
        // Plain exit or return would run the cleanup and flush the output buffers the child
        // inherited from the test process.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(listener);
    // Checked before the exit status so that a blocked open is named as the cause.
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "an add waited on its source";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed steps (bit mask): " << WEXITSTATUS(status);
    EXPECT_EQ(readBack(archive).entries.size(), 2u);
}

TEST_F(ZipWriterTest, StoppedAddLeavesTheArchiveAsItWasAndLaterAddsWork)
{
    // The text comes first and the noise after it, so the source is 1048576 + 400000 = 1448576
    // bytes long and its end compresses differently from its start.
    Bytes longText = textBytes(1 << 20);
    const Bytes noise = randomBytes(400000, 7);
    longText.insert(longText.end(), noise.begin(), noise.end());
    const std::string deflated = source("long.txt", longText);
    const std::string stored = source("long.gz", noise);
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(ZipWriterAddFile(zip, "first.txt", source("first.txt", textBytes(5000)).c_str()), ZW_OK);

    for (const std::string& path : {deflated, stored}) {
        // Stops before the first block, after one block, and late: 400000 bytes are seven blocks
        // of up to 65536, so a stop after six comes with 6784 bytes unread.
        for (unsigned blocks : {0u, 1u, 6u}) {
            SCOPED_TRACE(path + " stopped after " + std::to_string(blocks) + " blocks");
            const Bytes before = readFile(archive);
            StopAfter stop{blocks};
            EXPECT_EQ(ZipWriterAddFileStoppable(zip, "long", path.c_str(), stopAfter, &stop), ZW_ERR_STOPPED);
            EXPECT_EQ(stop.asked, blocks + 1) << "read on after the stop";
            EXPECT_EQ(readFile(archive), before);
        }
    }
    // Asked before every block of at most 64 KiB; a callback that never stops changes nothing.
    StopAfter never{UINT_MAX};
    EXPECT_EQ(ZipWriterAddFileStoppable(zip, "long.txt", deflated.c_str(), stopAfter, &never), ZW_OK);
    // 1448576 / 65536 is 22 after rounding down, and the part block left over makes at least 23
    // questions.
    EXPECT_GT(never.asked, longText.size() / 65536);
    // A null callback is allowed and means the add can't be stopped.
    EXPECT_EQ(ZipWriterAddFileStoppable(zip, "last.txt", source("last.txt", {'o', 'k'}).c_str(), nullptr, nullptr),
              ZW_OK);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    const ZipView view = readBack(archive);
    ASSERT_EQ(view.entries.size(), 3u);
    EXPECT_EQ(view.entries[1].data, longText);
    EXPECT_EQ(view.entries[2].name, "last.txt");
}

TEST_F(ZipWriterTest, BadArgumentsAndHandlesAreRefused)
{
    EXPECT_EQ(ZipWriterCreate(dir.path("no/such/dir/x.zip").c_str()), nullptr);
    EXPECT_EQ(ZipWriterCreate(nullptr), nullptr);
    EXPECT_EQ(ZipWriterAddFile(nullptr, "a", "b"), ZW_ERR_ARGS);
    EXPECT_EQ(ZipWriterClose(nullptr), ZW_ERR_ARGS);

    // A handle structure on the stack that ZipWriterCreate didn't make. Both calls must turn it
    // down, and close must not try to free it.
    ZipWriterHandleData foreign{7, nullptr};
    EXPECT_EQ(ZipWriterAddFile(&foreign, "a", "b"), ZW_ERR_HANDLE);
    EXPECT_EQ(ZipWriterClose(&foreign), ZW_ERR_HANDLE);

    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    const std::string path = source("x", {1});
    EXPECT_EQ(ZipWriterAddFile(zip, "", path.c_str()), ZW_ERR_ARGS);
    EXPECT_EQ(ZipWriterAddFile(zip, nullptr, path.c_str()), ZW_ERR_ARGS);
    // Creating the archive and refusing adds write nothing. The handle survives the bad arguments,
    // and closing it yields the 22 bytes of an empty archive.
    EXPECT_EQ(fileSize(archive), 0u);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    EXPECT_EQ(fileSize(archive), 22u);
}

TEST_F(ZipWriterTest, CreateReplacesAnExistingFile)
{
    // The old content is longer than the new archive, so any bytes left over would show in the
    // size.
    writeFile(archive, randomBytes(1000, 2));
    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);
    EXPECT_EQ(fileSize(archive), 22u);
}

// The archive limit is lowered so that the refusals can be seen without writing 4 GiB.
TEST_F(ZipWriterTest, AddsThatWouldPassTheArchiveLimitAreUndone)
{
    zw::ZipLimits limits;
    limits.maxArchiveBytes = 60000;
    std::unique_ptr<zw::ZipArchiveWriter> writer(zw::ZipArchiveWriter::create(archive.c_str(), limits));
    ASSERT_NE(writer, nullptr);
    // With its headers this entry takes up about half of the limit if the noise doesn't compress,
    // so a second one of 30000 bytes can't fit.
    ASSERT_EQ(writer->addFile("a.bin", source("a.bin", randomBytes(30000, 1)).c_str()), ZW_OK);
    const Bytes before = readFile(archive);
    // Stored: refused before writing; deflated: refused once its data passes the limit.
    EXPECT_EQ(writer->addFile("b.zip", source("b.zip", randomBytes(30000, 2)).c_str()), ZW_ERR_WRITE);
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(writer->addFile("b.bin", source("b.bin", randomBytes(30000, 3)).c_str()), ZW_ERR_WRITE);
    EXPECT_EQ(readFile(archive), before);
    // Unlike a real write failure, a refusal for size leaves the writer usable: text that shrinks
    // enough is still accepted after two ZW_ERR_WRITE results.
    EXPECT_EQ(writer->addFile("c.txt", source("c.txt", textBytes(30000)).c_str()), ZW_OK);
    EXPECT_EQ(writer->finish(), ZW_OK);
    EXPECT_LE(fileSize(archive), limits.maxArchiveBytes);
    const ZipView view = readBack(archive);
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[1].name, "c.txt");
}

// A file size limit makes the archive's writes fail midway, as a full disk would.
TEST_F(ZipWriterTest, WriteFailureIsStickyAndCloseAddsNothing)
{
    // Both sources are made before the limit applies, since the larger one is itself over 50000
    // bytes.
    const std::string big = source("big.bin", randomBytes(200000, 5));
    const std::string small = source("small.txt", {'o', 'k'});
    const int failed = withFileSizeLimit(50000, [&] {
        ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
        int status = 0;
        status |= zip == nullptr ? 1 : 0;
        status |= ZipWriterAddFile(zip, "small.txt", small.c_str()) == ZW_OK ? 0 : 2;
        status |= ZipWriterAddFile(zip, "big.bin", big.c_str()) == ZW_ERR_WRITE ? 0 : 4;
        // The failing add reports ZW_ERR_WRITE, later adds ZW_ERR_FAILED, even for a source that
        // went in before. Close reports the write error again and leaves the size alone, so no
        // directory is put after a broken entry.
        status |= ZipWriterAddFile(zip, "small.txt", small.c_str()) == ZW_ERR_FAILED ? 0 : 8;
        const uint64_t before = fileSize(archive);
        status |= ZipWriterClose(zip) == ZW_ERR_WRITE ? 0 : 16;
        status |= fileSize(archive) == before ? 0 : 32;
        return status;
    });
    EXPECT_EQ(failed, 0) << "failed steps (bit mask): " << failed;
}

TEST(PosixFile, DirectoriesAndRegularFilesGetTheirWindowsBits)
{
    TempDir dir;
    zw::FileInfo info;
    zw::PosixFile folder = zw::PosixFile::adopt(open(dir.path("").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder.queryInfo(info));
    // An exact comparison: a directory gets neither the archive nor the read-only bit.
    EXPECT_EQ(info.attributes, zw::kAttrDirectory);

    writeFile(dir.path("f"), Bytes(1234, 0));
    chmod(dir.path("f").c_str(), 0400);
    zw::PosixFile file = zw::PosixFile::openForReading(dir.path("f").c_str());
    ASSERT_TRUE(file.queryInfo(info));
    EXPECT_EQ(info.attributes, zw::kAttrArchive | zw::kAttrReadOnly);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_FALSE(info.ownerExecutable);
}

// A caller that made the file itself hands its descriptor over: the archive is byte for byte
// the one written by path, from the file's start whatever it held, and the caller's
// descriptor stays open and its own. A descriptor that can't take an archive is refused.
TEST_F(ZipWriterTest, WritesTheSameArchiveToACallersDescriptor)
{
    const std::string text = source("a.txt", Bytes(70000, 'a'));
    const std::string stored = source("b.zip", Bytes(3000, 'b'));
    pack({{"a.txt", text}, {"b.zip", stored}});

    const std::string other = dir.path("other.zip");
    // Longer than the finished archive, so the comparison at the end fails if the old bytes past
    // its end aren't cut off.
    writeFile(other, Bytes(200000, 'x'));
    const int fd = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ZipWriterHandle zip = ZipWriterCreateOnDescriptor(fd);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipWriterAddFile(zip, "a.txt", text.c_str()), ZW_OK);
    EXPECT_EQ(ZipWriterAddFile(zip, "b.zip", stored.c_str()), ZW_OK);
    // The writer was given only a descriptor, so it has to recognize its own file by something
    // other than the path.
    EXPECT_EQ(ZipWriterAddFile(zip, "self", other.c_str()), ZW_ERR_OPEN) << "the archive itself is no source";
    EXPECT_EQ(ZipWriterClose(zip), ZW_OK);

    // fcntl would return -1 for a closed descriptor. The exact value also shows that the
    // close-on-exec flag is unchanged.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor stays open";
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(readFile(other), readFile(archive));

    const int readOnly = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing keeps the open from waiting for a peer. The descriptor
    // is writable but can't seek.
    const int pipeEnd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(ZipWriterCreateOnDescriptor(readOnly), nullptr);
    EXPECT_EQ(ZipWriterCreateOnDescriptor(pipeEnd), nullptr);
    EXPECT_EQ(ZipWriterCreateOnDescriptor(-1), nullptr);
    ::close(readOnly);
    ::close(pipeEnd);
}
