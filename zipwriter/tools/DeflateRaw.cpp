// deflate-raw IN OUT: writes the raw deflate stream of IN at level 8 to OUT. IN must be a
// regular file; OUT is refused when it is IN under another name (it would be emptied before
// it was read).

#include <cstdio>
#include <memory>

#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/PosixFile.h"

namespace {

// Output goes out in large writes; the input is read straight into the encoder's window.
constexpr uint32_t kOutputBufferSize = 65536;

struct Files {
    zw::PosixFile in;
    zw::PosixFile out;
    bool readFailed = false;
};

uint32_t readInput(void* context, uint8_t* destination, uint32_t maxCount)
{
    auto* files = static_cast<Files*>(context);
    const int64_t count = files->in.read(destination, maxCount);
    if (count < 0) {
        files->readFailed = true;
        return 0;
    }
    return static_cast<uint32_t>(count);
}

void writeOutput(void* context, const uint8_t* bytes, uint32_t& count)
{
    if (static_cast<Files*>(context)->out.write(bytes, count) == count)
        count = 0;
}

bool sameFile(const zw::PosixFile& a, const zw::PosixFile& b)
{
    zw::FileInfo infoA;
    zw::FileInfo infoB;
    // A file that cannot be told apart is taken to be the same one.
    if (!a.queryInfo(infoA) || !b.queryInfo(infoB))
        return true;
    return infoA.device == infoB.device && infoA.inode == infoB.inode;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: deflate-raw IN OUT\n");
        return 2;
    }
    Files files{zw::PosixFile::openForReading(argv[1]), {}};
    if (!files.in.isOpen()) {
        std::fprintf(stderr, "deflate-raw: cannot open %s (missing, unreadable or not a regular file)\n", argv[1]);
        return 1;
    }
    files.out = zw::PosixFile::openForReplacing(argv[2]);
    if (!files.out.isOpen()) {
        std::fprintf(stderr, "deflate-raw: cannot create %s\n", argv[2]);
        return 1;
    }
    if (sameFile(files.in, files.out)) {
        std::fprintf(stderr, "deflate-raw: %s is the input %s; refusing to overwrite it\n", argv[2], argv[1]);
        return 1;
    }
    if (!files.out.truncate(0)) {
        std::fprintf(stderr, "deflate-raw: cannot empty %s\n", argv[2]);
        return 1;
    }
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    static uint8_t output[kOutputBufferSize];
    uint16_t flags = 0;
    const zw::DeflateResult result =
        encoder->encode(zw::DeflateEncoder::kMaxLevel, readInput, writeOutput, &files, output, sizeof output, flags);
    if (!result.ok() || files.readFailed || !files.out.close()) {
        std::fprintf(stderr, "deflate-raw: %s\n", result.ok() ? "read or write failed" : result.message());
        return 1;
    }
    return 0;
}
