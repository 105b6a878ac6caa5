#pragma once

// One entry read and compressed ahead of its archive: its name, its record (all but the offset)
// and its data, which an archive then copies in as they are. Prepared entries share nothing,
// so each may be made on its own thread; one belongs to one thread at a time.

#include <cstdint>
#include <memory>

#include "zipwriter/EntryEncoder.h"
#include "zipwriter/EntryName.h"
#include "zipwriter/EntryRecord.h"
#include "zipwriter/SpillBuffer.h"
#include "zipwriter/ZipWriter.h"

namespace zw {

class PreparedEntry {
public:
    // See ZipWriterPrepareEntry; out is set only with ZW_OK.
    static ZipWriterResult prepare(const char* nameInArchive, const char* sourcePath, const char* spillDirectory,
                                   StopRequest stop, std::unique_ptr<PreparedEntry>& out);

    const EntryName& name() const { return name_; }
    // Complete but for the offset and the place of the name in a directory.
    const EntryRecord& record() const { return record_; }
    // Which file the data came from, whatever the path.
    uint64_t sourceDevice() const { return sourceDevice_; }
    uint64_t sourceInode() const { return sourceInode_; }
    SpillBuffer& data() { return data_; }

private:
    PreparedEntry(const EntryName& name, const FileInfo& info, const char* spillDirectory);
    ZipWriterResult encode(PosixFile& source, StopRequest stop);
    static DataOutcome spill(void* context, const uint8_t* bytes, uint32_t count);

    EntryName name_;
    EntryRecord record_;
    uint64_t sourceDevice_;
    uint64_t sourceInode_;
    SpillBuffer data_;
};

}  // namespace zw
