#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

#include "TagFixtures.h"
#include "TestFixtures.h"
#include "engine/audio/ZelvoTranscoder.h"
#include "engine/run/ZelvoFixedSettings.h"

using namespace fixtures;

// A disk that fails in the middle of the tag step, after its first byte: this
// program's own pread and pwrite stand in front of the system's. Once armed,
// the first read of an output (the tag step reads before it writes) starts the
// failure: one more byte reaches the file, every later write fails with EIO.
// A failure that keeps the file's size, as an in-place rewrite does, is the
// one a check of size and time can't see.
namespace
{
std::atomic<bool> armed { false }, failing { false };
std::atomic<long> bytesLeft { 0 };
} // namespace

extern "C" ssize_t pread (int fd, void* buffer, size_t count, off_t offset)
{
    if (armed)
        failing = true;

    return (ssize_t) ::syscall (SYS_pread64, fd, buffer, count, offset);
}

extern "C" ssize_t pwrite (int fd, const void* buffer, size_t count, off_t offset)
{
    if (failing)
    {
        if (bytesLeft <= 0)
        {
            errno = EIO;
            return -1;
        }

        count = std::min (count, (size_t) bytesLeft.load());
        bytesLeft -= (long) count;
    }

    return (ssize_t) ::syscall (SYS_pwrite64, fd, buffer, count, offset);
}

// The tags are written in place, into the room the FLAC output keeps for them
// or ahead of the Ogg output's audio, moved: one byte of them reached the file
// before the disk failed. The older target stays, and the conversion fails
// with the system's reason.
TEST (KeepTags, ATagWriteThatFailsAfterItsFirstByteFailsTheConversion)
{
    for (const String format : { "flac", "ogg" })
    {
        SCOPED_TRACE (format);
        TempFolder dir;
        ZelvoFixedSettings settings;
        settings.keepTags = true;
        settings.encodeFormat = format;
        RecordingHost host;
        ZelvoTranscoder transcoder (settings, host);
        const auto source = dir / "in.wav";
        writeWav (source, tone (2, 20000, 44100));
        appendChunks (source, { id3Chunk ({ { "TITLE", { "a title" } } }, { picture (50000) }) });
        const auto target = dir / ("in." + format);
        target.replaceWithText ("the old conversion");

        bytesLeft = 1;
        armed = true;
        FileInputStream in (source);
        const auto result = transcoder.convertToFile (in, target, StreamConversion::wavToTarget, ZelvoOutputFile::Replace::allowed,
                                                      { [source] { return source.createInputStream(); }, "in.wav" });
        armed = false;
        failing = false;

        EXPECT_TRUE (result.isFailed());
        EXPECT_EQ ("can't write the output " + target.getFullPathName() + ": Input/output error", result.reason);
        EXPECT_EQ (String ("the old conversion"), target.loadFileAsString());
        EXPECT_EQ (StringArray (target.getFileName(), "in.wav"), dir.fileNames());
    }
}
