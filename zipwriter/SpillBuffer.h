#pragma once

// Bytes gathered in order and handed back in the same order: in memory up to a bound, the
// rest in an anonymous temporary file that vanishes with the buffer (it never has a name that
// could be left behind). Belongs to one thread at a time.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zipwriter/PosixFile.h"

namespace zw {

class SpillBuffer {
public:
    static constexpr size_t kDefaultMemoryBytes = size_t{4} << 20;

    // directory: where the temporary file goes (null: the system's temporary directory).
    explicit SpillBuffer(const char* directory, size_t memoryBytes = kDefaultMemoryBytes);

    // False when memory is short or the temporary file cannot be created or written; the
    // buffer is unusable then.
    bool append(const uint8_t* bytes, uint32_t count);
    uint64_t size() const { return memory_.size() + fileBytes_; }
    bool spilled() const { return file_.isOpen(); }

    // Hands every byte, in order, to take(const uint8_t* bytes, uint32_t count), at most
    // bufferSize bytes at a time; buffer holds what is read back from the file. False when
    // the file cannot be read back or take answers false; take is not called again then.
    template <typename Take>
    bool replay(uint8_t* buffer, uint32_t bufferSize, Take take);

private:
    bool openFile();
    bool readBack(uint8_t* buffer, uint32_t count);

    std::string directory_;
    size_t memoryBytes_;
    std::vector<uint8_t> memory_;
    PosixFile file_;
    uint64_t fileBytes_ = 0;
};

template <typename Take>
bool SpillBuffer::replay(uint8_t* buffer, uint32_t bufferSize, Take take)
{
    for (size_t at = 0; at < memory_.size();) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(bufferSize, memory_.size() - at));
        if (!take(memory_.data() + at, count))
            return false;
        at += count;
    }
    if (fileBytes_ != 0 && !file_.seek(0))
        return false;
    for (uint64_t at = 0; at < fileBytes_;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(bufferSize, fileBytes_ - at));
        if (!readBack(buffer, count) || !take(buffer, count))
            return false;
        at += count;
    }
    return true;
}

}  // namespace zw
