#pragma once

// Files, sample data and zlib checks shared by the writer's tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);
uint64_t fileSize(const std::string& path);
// Reading a file may move its access time, which an entry records: the file system moves an
// access time that is not later than the write and change times. One a second past both stays,
// so that two archives of the file can be compared.
void settleAccessTime(const std::string& path);

Bytes randomBytes(size_t size, uint32_t seed);
// English prose from the system's licence texts, repeated to size bytes.
Bytes textBytes(size_t size);
// 16-bit stereo PCM in a WAV container: a few seconds of decaying tones and noise.
Bytes wavBytes(unsigned seconds);

// Feeds an input to the deflate encoder's read callback and gathers what its flush callback
// is handed (readMemory and flushMemory take a MemoryStream as their context).
struct MemoryStream {
    const Bytes* input = nullptr;
    size_t at = 0;
    size_t chunk = 0;  // 0: deliver as much as asked, else at most this many per read
    unsigned reads = 0;
    Bytes output;
    size_t failAfter = SIZE_MAX;  // flushes beyond this many bytes fail
    unsigned flushesAfterFailure = 0;
    bool failed = false;
};
uint32_t readMemory(void* context, uint8_t* destination, uint32_t maxCount);
void flushMemory(void* context, const uint8_t* bytes, uint32_t& count);

// Runs steps in a child process whose files may not grow past limit bytes, so that writes
// fail midway as on a full disk while nothing else is bound by the limit. steps answers a
// bit mask of the checks that failed; so does this, or -1 when the child did not exit.
int withFileSizeLimit(uint64_t limit, const std::function<int()>& steps);

// Runs the independent archive readers that are installed (`unzip -t`, `7z t`, Python's
// zipfile) over the archive at path, expecting each to find that many entries and every one
// of them intact. Names the readers that rejected it and those not installed.
struct ReaderVerdict {
    std::string failures;
    std::string missing;
};
ReaderVerdict runArchiveReaders(const std::string& path, size_t entries);

// Inflates a raw deflate stream with zlib; false when zlib rejects it or it has trailing bytes.
bool inflateRaw(const Bytes& compressed, Bytes& out);
uint32_t zlibCrc(const Bytes& data);
