// deflate-raw IN OUT: writes the raw deflate stream of IN at level 8 to OUT.

#include <cstdio>
#include <memory>

#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipFormat.h"

namespace {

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: deflate-raw IN OUT\n");
        return 2;
    }
    Files files{zw::PosixFile::openForReading(argv[1]), zw::PosixFile::createForWriting(argv[2])};
    if (!files.in.isOpen() || !files.out.isOpen()) {
        std::fprintf(stderr, "deflate-raw: cannot open %s\n", files.in.isOpen() ? argv[2] : argv[1]);
        return 1;
    }
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    static uint8_t output[zw::kIoBufferSize];
    uint16_t flags = 0;
    const zw::DeflateResult result =
        encoder->encode(zw::DeflateEncoder::kMaxLevel, readInput, writeOutput, &files, output, sizeof output, flags);
    if (!result.ok() || files.readFailed || !files.out.close()) {
        std::fprintf(stderr, "deflate-raw: %s\n", result.ok() ? "read or write failed" : result.message());
        return 1;
    }
    return 0;
}
