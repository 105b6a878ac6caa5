// zip-pack ARCHIVE FILE...: packs the files under their file names. Exit status 0 only when
// every add and the close succeeded. An existing ARCHIVE is replaced only when it is empty or
// a ZIP archive already, and never when it is one of the FILEs: a mistyped command line must
// not destroy a file that is not an archive.

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipFormat.h"
#include "zipwriter/ZipWriter.h"

namespace {

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Whether the file starts as a ZIP archive does: a local header, or the end record of an
// archive without entries.
bool startsAsZip(const char* path)
{
    zw::PosixFile file = zw::PosixFile::openForReading(path);
    uint8_t bytes[4];
    if (!file.isOpen() || file.read(bytes, sizeof bytes) != sizeof bytes)
        return false;
    const uint32_t signature = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return signature == zw::kLocalHeaderSignature || signature == zw::kEndRecordSignature;
}

// Says on stderr why the existing archive path must be left alone, if it must.
bool mayReplace(const char* archive, int fileCount, char** files)
{
    struct stat existing {};
    if (::stat(archive, &existing) != 0)
        return true;  // missing (or unreachable: creating it will say so)
    for (int i = 0; i < fileCount; ++i) {
        struct stat input {};
        if (::stat(files[i], &input) == 0 && input.st_dev == existing.st_dev && input.st_ino == existing.st_ino) {
            std::fprintf(stderr, "zip-pack: the archive %s is also the input %s; refusing to overwrite it\n", archive,
                         files[i]);
            return false;
        }
    }
    if (S_ISREG(existing.st_mode) && existing.st_size != 0 && !startsAsZip(archive)) {
        std::fprintf(stderr, "zip-pack: %s exists and is not a ZIP archive; refusing to replace it\n", archive);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zip-pack ARCHIVE FILE...\n");
        return 2;
    }
    if (!mayReplace(argv[1], argc - 2, argv + 2))
        return 1;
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
