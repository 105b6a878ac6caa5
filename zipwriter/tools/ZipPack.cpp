// zip-pack ARCHIVE FILE...: packs the files under their file names. Exit status 0 only when
// every add and the close succeeded.

#include <cstdio>
#include <cstring>

#include "zipwriter/ZipWriter.h"

namespace {

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zip-pack ARCHIVE FILE...\n");
        return 2;
    }
    ZipWriterHandle zip = ZipWriterCreate(argv[1]);
    if (zip == nullptr) {
        std::fprintf(stderr, "zip-pack: cannot create %s\n", argv[1]);
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const ZipWriterResult result = ZipWriterAddFile(zip, baseName(argv[i]), argv[i]);
        if (result != ZW_OK) {
            std::fprintf(stderr, "zip-pack: %s: error 0x%08X\n", argv[i], result);
            status = 1;
        }
    }
    const ZipWriterResult closed = ZipWriterClose(zip);
    if (closed != ZW_OK) {
        std::fprintf(stderr, "zip-pack: closing %s: error 0x%08X\n", argv[1], closed);
        status = 1;
    }
    return status;
}
