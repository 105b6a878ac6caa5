/*
 * Turns one source file into a finished record plus compressed data that an archive can copy in
 * later. prepare checks the name, opens the source and builds the entry; encode then drives the
 * encoder, which hands its output piece by piece to spill, and completes the record last.
 */
#include "zipwriter/PreparedEntry.h"

#include <new>

namespace zw {

ZipWriterResult PreparedEntry::prepare(const char* nameInArchive, const char* sourcePath, const char* spillDirectory,
                                       StopRequest stop, std::unique_ptr<PreparedEntry>& out)
{
    EntryName name;
    if (!EntryName::make(nameInArchive, name))
        return ZW_ERR_ARGS;
    PosixFile source = sourcePath != nullptr ? PosixFile::openForReading(sourcePath) : PosixFile();
    FileInfo info;
    if (!source.isOpen() || !source.queryInfo(info))
        return ZW_ERR_OPEN;
    std::unique_ptr<PreparedEntry> entry;
    // Building the entry also copies the directory path into the spill buffer, so memory can run
    // out there too; both cases become a result code.
    try {
        entry.reset(new PreparedEntry(name, info, spillDirectory));
    } catch (const std::bad_alloc&) {
        return ZW_ERR_WRITE;
    }
    const ZipWriterResult result = entry->encode(source, stop);
    if (result == ZW_OK)
        out = std::move(entry);
    return result;
}

PreparedEntry::PreparedEntry(const EntryName& name, const FileInfo& info, const char* spillDirectory)
    : name_(name),
      record_(EntryRecord::start(name, info)),
      sourceDevice_(info.device),
      sourceInode_(info.inode),
      data_(spillDirectory)
{
}

ZipWriterResult PreparedEntry::encode(PosixFile& source, StopRequest stop)
{
    // The encoder lives only for this call; the record and the gathered data outlast it.
    std::unique_ptr<EntryEncoder> encoder(new (std::nothrow) EntryEncoder);
    if (!encoder || !encoder->ready(record_.method))
        return ZW_ERR_WRITE;
    // spill casts the context back to PreparedEntry*, so exactly this pointer must be passed.
    const DataOutcome data =
        encoder->encode(source, record_.method, record_.largestSize(), stop, spill, this, record_.flags);
    if (data != DataOutcome::Written)
        return resultOf(data);
    record_.complete(*encoder);
    return ZW_OK;
}

DataOutcome PreparedEntry::spill(void* context, const uint8_t* bytes, uint32_t count)
{
    return static_cast<PreparedEntry*>(context)->data_.append(bytes, count) ? DataOutcome::Written
                                                                              : DataOutcome::WriteFailed;
}

}  // namespace zw
