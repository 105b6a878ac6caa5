#pragma once

// Reads one source and turns it into an entry's data, stored or deflated, handing the data
// to a sink as it is produced, with the CRC and sizes the entry records. The same object
// serves an archive's adds and a prepared entry, so both produce the same bytes.
// Belongs to one thread at a time.

#include <cstdint>
#include <memory>

#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipFormat.h"
#include "zipwriter/ZipWriter.h"

namespace zw {

// Who may abandon an encode, asked before each block read from the source; none by default.
struct StopRequest {
    ZipWriterStopFn ask = nullptr;
    void* context = nullptr;
};

// How an entry's data went; of several failures, the later one in this order is reported.
enum class DataOutcome { Written, Stopped, ReadFailed, LimitReached, CompressionFailed, WriteFailed };

// What an add or a prepare answers when its data was not Written: ZW_ERR_OPEN for a failed
// read, ZW_ERR_STOPPED for a stop, else ZW_ERR_WRITE.
ZipWriterResult resultOf(DataOutcome failure);

// Takes count data bytes: Written, or LimitReached / WriteFailed to end the encode.
using EntrySinkFn = DataOutcome (*)(void* context, const uint8_t* bytes, uint32_t count);

class EntryEncoder {
public:
    // Whether the deflate state is allocated when method needs it (it is kept for later
    // entries); false when memory is short.
    bool ready(uint16_t method);

    // Encodes the rest of source with method. Neither the bytes read nor the bytes handed to
    // sink may pass largestSize (LimitReached). Marks the compression level in flags.
    DataOutcome encode(PosixFile& source, uint16_t method, uint64_t largestSize, StopRequest stop, EntrySinkFn sink,
                       void* sinkContext, uint16_t& flags);

    uint32_t crc() const { return crc_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t dataBytes() const { return dataBytes_; }

private:
    DataOutcome copyStored();
    DataOutcome deflate(uint16_t& flags);
    static uint32_t readSource(void* context, uint8_t* destination, uint32_t maxCount);
    static void flushEncoded(void* context, const uint8_t* bytes, uint32_t& count);
    uint32_t read(uint8_t* destination, uint32_t maxCount);
    bool take(const uint8_t* bytes, uint32_t count);
    void note(DataOutcome failure);

    std::unique_ptr<DeflateEncoder> deflater_;

    // The encode in progress.
    PosixFile* source_ = nullptr;
    StopRequest stop_;
    EntrySinkFn sink_ = nullptr;
    void* sinkContext_ = nullptr;
    uint64_t largestSize_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t dataBytes_ = 0;
    uint32_t crc_ = 0;
    DataOutcome outcome_ = DataOutcome::Written;

    uint8_t io_[kIoBufferSize];
};

}  // namespace zw
