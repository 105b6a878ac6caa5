// libFuzzer target: archives built from fuzzed names and contents must read back, entry for
// entry, through the central-directory parser and zlib.

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipReader.h"
#include "zipwriter/ZipWriter.h"

// The input is read as up to four entries, each a name length, the name, a two-byte size and the
// content. Any result other than the expected one aborts, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole process and never deleted, so each run reuses the directory and
    // overwrites the archive and sources.
    static TempDir* dir = new TempDir;
    static const std::string archive = dir->path("fuzz.zip");
    size_t at = 0;
    // Returns fewer bytes when the input runs out, so at never passes size.
    auto take = [&](size_t n) {
        n = std::min(n, size - at);
        const uint8_t* p = data + at;
        at += n;
        return Bytes(p, p + n);
    };

    ZipWriterHandle zip = ZipWriterCreate(archive.c_str());
    if (zip == nullptr)
        std::abort();
    std::vector<Bytes> expected;
    for (int entry = 0; at < size && entry < 4; ++entry) {
        const Bytes nameBytes = take(data[at++] % 40);
        const Bytes lengthBytes = take(2);
        // Little-endian and tripled, so at most 196605 bytes; a cut-off size field means an empty
        // file.
        const size_t length = lengthBytes.size() == 2 ? (lengthBytes[0] | lengthBytes[1] << 8) * 3u : 0;
        Bytes content = take(length);
        // Stretch short contents so that matches and several blocks appear.
        while (!content.empty() && content.size() < length)
            content.insert(content.end(), content.begin(), content.begin() + static_cast<long>(std::min(content.size(), length - content.size())));
        const std::string source = dir->path("src" + std::to_string(entry));
        writeFile(source, content);
        const std::string name(nameBytes.begin(), nameBytes.end());
        const ZipWriterResult result = ZipWriterAddFile(zip, name.c_str(), source.c_str());
        // The name ends at its first zero byte for the writer, so one that starts with zero counts
        // as empty and must be refused.
        const bool emptyName = name.c_str()[0] == '\0';
        if (result != (emptyName ? ZW_ERR_ARGS : ZW_OK))
            std::abort();
        if (!emptyName)
            expected.push_back(content);
    }
    if (ZipWriterClose(zip) != ZW_OK)
        std::abort();

    ZipView view;
    std::string error;
    if (!readZip(readFile(archive), view, error) || view.entries.size() != expected.size())
        std::abort();
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& e = view.entries[i];
        // Names are checked only for their rules, because backslashes are rewritten and the fuzzed
        // name needn't match.
        if (e.data != expected[i] || e.name.empty() || e.name.size() > 259 || e.name.find('\\') != std::string::npos)
            std::abort();
    }
    return 0;
}
