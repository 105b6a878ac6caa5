/*
 * Gives tests temporary files, sample input and independent checks of what was written. The
 * generators build bytes in memory, writeFile and readFile move them to and from disk, and a
 * TempDir cleans up afterwards. readMemory and flushMemory share one MemoryStream through an
 * untyped context: the first advances its read position, the second grows its output or marks it
 * failed. inflateRaw and zlibCrc check bytes with zlib, while runArchiveReaders hands a finished
 * archive to external programs through the shell.
 */
#include "TestSupport.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zipwriter-test-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself and returns a pointer into it, so root_ takes
    // its own copy before pattern goes away.
    root_ = mkdtemp(pattern.data());
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // A test may have taken away the directory's write permission, which would keep its entries
    // from being removed. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes readFile(const std::string& path)
{
    // A file that cannot be opened reads as empty, so a caller that must tell the two apart has to
    // check separately.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Throws std::filesystem::filesystem_error when the file does not exist.
uint64_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }

void settleAccessTime(const std::string& path)
{
    // UTIME_OMIT leaves the write time alone, but the call itself moves the change time to now;
    // the extra second puts the access time past that too. Call it after the last write to the
    // file.
    const struct timespec times[2] = {{time(nullptr) + 1, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

Bytes randomBytes(size_t size, uint32_t seed)
{
    // The standard fixes mt19937's output, so a seed gives the same bytes on every platform.
    std::mt19937 rng(seed);
    Bytes data(size);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    return data;
}

Bytes textBytes(size_t size)
{
    Bytes source;
    for (const char* name : {"GPL-3", "Apache-2.0", "Artistic"}) {
        const Bytes part = readFile(std::string("/usr/share/common-licenses/") + name);
        source.insert(source.end(), part.begin(), part.end());
    }
    Bytes text;
    // The last round is cut to fit: with a 60000-byte source and size 150000, the rounds add
    // 60000, 60000 and 30000 bytes.
    while (text.size() < size)
        text.insert(text.end(), source.begin(), source.begin() + static_cast<long>(std::min(source.size(), size - text.size())));
    return text;
}

Bytes wavBytes(unsigned seconds)
{
    const uint32_t rate = 44100, frames = rate * seconds, dataBytes = frames * 4;
    Bytes wav;
    // Appends the low n bytes of v, least significant first, as WAV stores its numbers.
    auto put = [&wav](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF length leaves out its own 8-byte tag and length: 44 header bytes less 8 is 36. One
    // second of sound has 176400 data bytes, so 176436 is written.
    put(36 + dataBytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(2, 2), put(rate, 4), put(rate * 4, 4), put(4, 2), put(16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 40);
    for (uint32_t i = 0; i < frames; ++i) {
        // The envelope restarts each quarter second and falls from 1 to about 0.37.
        const double t = static_cast<double>(i) / rate, e = std::exp(-4 * std::fmod(t, 0.25));
        // 11025 frames are a quarter second, so the pitch steps through 220, 330, 440 and 550 Hz
        // and starts over. The 6000 peak leaves the noise ample room within 16 bits.
        const double s = 6000 * e * std::sin(2 * M_PI * (220 + 110 * (i / 11025 % 4)) * t);
        put(static_cast<uint16_t>(static_cast<int16_t>(s + noise(rng))), 2);
        put(static_cast<uint16_t>(static_cast<int16_t>(0.7 * s + noise(rng))), 2);
    }
    return wav;
}

int withFileSizeLimit(uint64_t limit, const std::function<int()>& steps)
{
    // The limit is set in a child because it holds for a whole process and an unprivileged one
    // cannot raise its hard limit again. Whatever steps changes in memory stays in the child; only
    // its answer comes back.
    const pid_t child = fork();
    if (child == 0) {
        // By default, passing the limit kills the process with SIGXFSZ. Ignored, it lets the write
        // fail with EFBIG, which the code under test can handle.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit bound = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &bound);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice. Only the low 8 bits of the answer survive.
        _exit(steps());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

uint32_t readMemory(void* context, uint8_t* destination, uint32_t maxCount)
{
    auto* s = static_cast<MemoryStream*>(context);
    size_t n = std::min<size_t>(maxCount, s->input->size() - s->at);
    // Irregular short reads: 1..chunk bytes, varying from read to read.
    if (s->chunk != 0)
        n = std::min<size_t>(n, 1 + (s->reads++ * 7919u) % s->chunk);
    if (n != 0)
        std::memcpy(destination, s->input->data() + s->at, n);
    s->at += n;
    return static_cast<uint32_t>(n);
}

void flushMemory(void* context, const uint8_t* bytes, uint32_t& count)
{
    auto* s = static_cast<MemoryStream*>(context);
    if (s->failed)
        ++s->flushesAfterFailure;
    // Refusing leaves count as it was and accepting sets it to 0, which is how the caller learns
    // the outcome. Landing exactly on failAfter is still accepted. After a failure, a flush small
    // enough to fit is taken, though it is counted.
    if (s->output.size() + count > s->failAfter) {
        s->failed = true;
        return;
    }
    s->output.insert(s->output.end(), bytes, bytes + count);
    count = 0;
}

bool inflateRaw(const Bytes& compressed, Bytes& out)
{
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB
    // window.
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    uint8_t chunk[65536];
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        // Truncated input ends the loop as well: once no progress is possible, inflate answers
        // Z_BUF_ERROR rather than Z_OK.
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc == Z_OK);
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

uint32_t zlibCrc(const Bytes& data)
{
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

namespace {

bool installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's exit status, or -1 when it did not exit.
int run(const std::string& command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

ReaderVerdict runArchiveReaders(const std::string& path, size_t entries)
{
    const std::string archive = "'" + path + "'";
    const std::string count = std::to_string(entries);
    // Each command first tests the data, then compares the number of entries; its exit status is 0
    // only when both succeed.
    const struct {
        const char* program;
        std::string command;
    } readers[] = {
        {"unzip", "unzip -tqq " + archive + " && test $(unzip -Z1 " + archive + " | wc -l) -eq " + count},
        // 7z lists the archive itself as one more path.
        {"7z", "7z t " + archive + " && test $(7z l -slt " + archive + " | grep -c '^Path = ') -eq $((" + count + " + 1))"},
        {"python3", "python3 -c 'import sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1])\n"
                    "assert z.testzip() is None\n"
                    "assert len(z.infolist()) == int(sys.argv[2])' " + archive + " " + count},
    };
    ReaderVerdict verdict;
    for (const auto& reader : readers) {
        // A reader that is not installed goes into missing, not failures, so failures can be empty
        // although nothing was checked.
        if (!installed(reader.program))
            verdict.missing += std::string(reader.program) + " ";
        else if (run("(" + reader.command + ") >/dev/null 2>&1") != 0)
            verdict.failures += std::string(reader.program) + " rejected " + path + "; ";
    }
    return verdict;
}
