#pragma once

// One open output archive: local header, data and rewritten local header per entry, then the
// central directory and end record at finish. Belongs to one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/ZipFormat.h"
#include "zipwriter/ZipWriter.h"

namespace zw {

// What an archive may grow to; smaller values serve tests of the refusals.
struct ZipLimits {
    uint64_t maxArchiveBytes = kMaxArchiveBytes;
    uint32_t maxEntries = kMaxEntries;
};

// Who may abandon an add, asked before each block read from the source; none by default.
struct StopRequest {
    ZipWriterStopFn ask = nullptr;
    void* context = nullptr;
};

class ZipArchiveWriter {
public:
    using Limits = ZipLimits;

    // Creates or replaces the archive file. Null when it cannot be created or memory is short.
    static ZipArchiveWriter* create(const char* archivePath, const Limits& limits = Limits());

    // See ZipWriterAddFileStoppable.
    ZipWriterResult addFile(const char* nameInArchive, const char* sourcePath, StopRequest stop = {});
    // Writes the central directory and end record unless a failure is set, and closes the
    // file. See ZipWriterClose.
    ZipWriterResult finish();

private:
    struct EntryName {
        char bytes[kMaxNameBytes + 1];
        uint32_t length;
        bool utf8;
    };
    struct EntryRecord {
        uint16_t flags;
        uint16_t method;
        uint32_t dosDateTime;
        uint32_t crc;
        uint32_t compressedSize;
        uint32_t uncompressedSize;
        uint32_t externalAttributes;
        uint32_t localHeaderOffset;
        uint32_t lastWrite;
        uint32_t lastAccess;
        uint32_t creation;
        uint32_t nameOffset;
        uint16_t nameLength;
    };
    enum class DataOutcome { Written, ReadFailed, Stopped, LimitReached, CompressionFailed, WriteFailed };

    ZipArchiveWriter(PosixFile archive, const FileInfo& identity, const Limits& limits);
    bool isArchive(const FileInfo& info) const;

    static bool makeEntryName(const char* name, EntryName& out);
    static uint16_t methodFor(const EntryName& name);
    EntryRecord startRecord(const EntryName& name, const FileInfo& info) const;
    bool fits(uint64_t dataBytes, uint32_t nameLength) const;
    bool writeLocalHeader(const EntryRecord& record, const EntryName& name);
    DataOutcome writeData(PosixFile& source, StopRequest stop, EntryRecord& record);
    DataOutcome copyStored();
    DataOutcome deflate(uint16_t& flags);
    DataOutcome outcome() const;
    static ZipWriterResult refusal(DataOutcome data);
    bool rollBack(uint32_t offset);
    bool finishLocalHeader(const EntryRecord& record, const EntryName& name);
    ZipWriterResult fail(ZipWriterResult code);
    ZipWriterResult writeDirectory();
    bool appendToDirectory(const uint8_t* bytes, uint32_t count, uint32_t& fill);

    static uint32_t readSource(void* context, uint8_t* destination, uint32_t maxCount);
    static void flushEncoded(void* context, const uint8_t* bytes, uint32_t& count);
    uint32_t read(uint8_t* destination, uint32_t maxCount);
    bool writeEntryData(const uint8_t* bytes, uint32_t count);

    PosixFile archive_;
    FileInfo archiveIdentity_;
    const Limits limits_;
    uint64_t bytesWritten_ = 0;
    uint64_t directoryBytes_ = 0;
    ZipWriterResult failure_ = ZW_OK;
    std::vector<EntryRecord> entries_;
    std::string names_;
    std::unique_ptr<DeflateEncoder> encoder_;

    // The add in progress.
    PosixFile* source_ = nullptr;
    StopRequest stop_;
    uint32_t pendingNameLength_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t dataBytes_ = 0;
    uint32_t crc_ = 0;
    bool readFailed_ = false;
    bool stopped_ = false;
    bool limitReached_ = false;
    bool writeFailed_ = false;

    uint8_t io_[kIoBufferSize];
};

}  // namespace zw
