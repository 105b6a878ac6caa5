#pragma once

// One open output archive: local header, data and rewritten local header per entry (or the
// finished header and data of a prepared entry), then the central directory and end records
// at finish. Belongs to one thread.

#include <cstdint>
#include <string>
#include <vector>

#include "zipwriter/EntryEncoder.h"
#include "zipwriter/EntryRecord.h"
#include "zipwriter/PosixFile.h"
#include "zipwriter/PreparedEntry.h"
#include "zipwriter/ZipFormat.h"
#include "zipwriter/ZipWriter.h"

namespace zw {

// What an archive may grow to; a smaller value serves tests of the refusal.
struct ZipLimits {
    uint64_t maxArchiveBytes = kMaxArchiveBytes;
};

class ZipArchiveWriter {
public:
    using Limits = ZipLimits;

    // Creates or replaces the archive file. Null when it cannot be created or memory is short.
    static ZipArchiveWriter* create(const char* archivePath, const Limits& limits = Limits());
    // Writes the archive to the regular file open on descriptor (see ZipWriterCreateOnDescriptor).
    static ZipArchiveWriter* createOn(int descriptor, const Limits& limits = Limits());

    // See ZipWriterAddFileStoppable.
    ZipWriterResult addFile(const char* nameInArchive, const char* sourcePath, StopRequest stop = {});
    // See ZipWriterAddPrepared and ZipWriterAddPreparedAs (null: the prepared name).
    ZipWriterResult addPrepared(PreparedEntry& entry, const char* nameInArchive = nullptr);
    // Writes the central directory and end records unless a failure is set, and closes the
    // file. See ZipWriterClose.
    ZipWriterResult finish();

private:
    ZipArchiveWriter(PosixFile archive, const FileInfo& identity, const Limits& limits);
    static ZipArchiveWriter* writeTo(PosixFile archive, const Limits& limits);
    bool isArchive(uint64_t device, uint64_t inode) const;

    ZipWriterResult admit(EntryRecord& record, uint64_t leastData);
    bool fits(uint64_t entryEnd, const EntryRecord& record) const;
    bool writeLocalHeader(const EntryRecord& record, const char* name);
    ZipWriterResult writeData(PosixFile& source, StopRequest stop, EntryRecord& record, const EntryName& name);
    bool copyPrepared(PreparedEntry& entry);
    static DataOutcome writeEntryData(void* context, const uint8_t* bytes, uint32_t count);
    bool rollBack(uint64_t offset);
    void keep(EntryRecord& record, const EntryName& name);
    ZipWriterResult fail(ZipWriterResult code);

    ZipWriterResult writeDirectory();
    bool writeEndRecords(uint64_t directoryOffset, uint32_t& fill);
    bool appendToDirectory(const uint8_t* bytes, uint32_t count, uint32_t& fill);

    PosixFile archive_;
    FileInfo archiveIdentity_;
    const Limits limits_;
    uint64_t bytesWritten_ = 0;
    uint64_t directoryBytes_ = 0;
    ZipWriterResult failure_ = ZW_OK;
    std::vector<EntryRecord> entries_;
    std::string names_;
    EntryEncoder encoder_;
    const EntryRecord* pending_ = nullptr;  // the entry whose data is being written

    uint8_t io_[kIoBufferSize];
};

}  // namespace zw
