#include "zipwriter/ZipArchiveWriter.h"

#include <cstring>
#include <new>

#include "zipwriter/RecordBytes.h"

namespace zw {

namespace {

constexpr uint32_t kEmptyDeflateStream = 2;
// The most the records after the central directory can take: ZIP64 end record, locator and end record.
constexpr uint32_t kMaxEndBytes = kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize;

// Grows a container geometrically so that adds do not allocate one by one.
template <typename Container>
void ensureRoom(Container& c, size_t more)
{
    if (c.size() + more <= c.capacity())
        return;
    size_t capacity = c.capacity() < 16 ? 16 : c.capacity() * 2;
    while (capacity < c.size() + more)
        capacity *= 2;
    c.reserve(capacity);
}

uint16_t classic16(uint64_t value) { return value < kZip64Marker16 ? static_cast<uint16_t>(value) : kZip64Marker16; }
uint32_t classic32(uint64_t value) { return value <= kMaxClassicValue ? static_cast<uint32_t>(value) : kZip64Marker32; }

}  // namespace

ZipArchiveWriter* ZipArchiveWriter::create(const char* archivePath, const Limits& limits)
{
    if (archivePath == nullptr)
        return nullptr;
    return writeTo(PosixFile::createForWriting(archivePath), limits);
}

ZipArchiveWriter* ZipArchiveWriter::createOn(int descriptor, const Limits& limits)
{
    return writeTo(PosixFile::duplicateForWriting(descriptor), limits);
}

ZipArchiveWriter* ZipArchiveWriter::writeTo(PosixFile archive, const Limits& limits)
{
    FileInfo identity;
    if (!archive.isOpen() || !archive.queryInfo(identity))
        return nullptr;
    return new (std::nothrow) ZipArchiveWriter(std::move(archive), identity, limits);
}

ZipArchiveWriter::ZipArchiveWriter(PosixFile archive, const FileInfo& identity, const Limits& limits)
    : archive_(std::move(archive)), archiveIdentity_(identity), limits_(limits)
{
}

// The archive itself cannot be a source: it would grow as fast as it is read.
bool ZipArchiveWriter::isArchive(uint64_t device, uint64_t inode) const
{
    return device == archiveIdentity_.device && inode == archiveIdentity_.inode;
}

// Whether an entry whose data would end at entryEnd still leaves room for the whole central
// directory, this entry's record included, and the largest end records.
bool ZipArchiveWriter::fits(uint64_t entryEnd, const EntryRecord& record) const
{
    const uint64_t rest = directoryBytes_ + record.centralRecordSize() + kMaxEndBytes;
    return entryEnd <= limits_.maxArchiveBytes && rest <= limits_.maxArchiveBytes - entryEnd;
}

// Places the entry at the end of the archive and makes sure that it can be kept, before the
// first byte of it is written.
ZipWriterResult ZipArchiveWriter::admit(EntryRecord& record, uint64_t leastData)
{
    record.localHeaderOffset = bytesWritten_;
    if (!fits(bytesWritten_ + record.localHeaderSize() + leastData, record))
        return ZW_ERR_WRITE;
    try {
        ensureRoom(entries_, 1);
        ensureRoom(names_, record.nameLength);
    } catch (const std::bad_alloc&) {
        return ZW_ERR_WRITE;
    }
    return encoder_.ready(record.method) ? ZW_OK : ZW_ERR_WRITE;
}

ZipWriterResult ZipArchiveWriter::addFile(const char* nameInArchive, const char* sourcePath, StopRequest stop)
{
    if (failure_ != ZW_OK)
        return ZW_ERR_FAILED;
    EntryName name;
    if (!EntryName::make(nameInArchive, name))
        return ZW_ERR_ARGS;
    PosixFile source = sourcePath != nullptr ? PosixFile::openForReading(sourcePath) : PosixFile();
    FileInfo info;
    if (!source.isOpen() || !source.queryInfo(info) || isArchive(info.device, info.inode))
        return ZW_ERR_OPEN;

    EntryRecord record = EntryRecord::start(name, info);
    const ZipWriterResult admitted = admit(record, record.method == kMethodStored ? info.size : kEmptyDeflateStream);
    if (admitted != ZW_OK)
        return admitted;
    if (!writeLocalHeader(record, name.bytes))
        return fail(ZW_ERR_WRITE);
    bytesWritten_ += record.localHeaderSize();
    const ZipWriterResult written = writeData(source, stop, record, name);
    if (written == ZW_OK)
        keep(record, name);
    return written;
}

ZipWriterResult ZipArchiveWriter::addPrepared(PreparedEntry& entry, const char* nameInArchive)
{
    if (failure_ != ZW_OK)
        return ZW_ERR_FAILED;
    EntryName name = entry.name();
    if (nameInArchive != nullptr && !EntryName::make(nameInArchive, name))
        return ZW_ERR_ARGS;
    // The data was compressed for the method of the prepared name.
    if (name.method() != entry.record().method)
        return ZW_ERR_ARGS;
    if (isArchive(entry.sourceDevice(), entry.sourceInode()))
        return ZW_ERR_OPEN;
    EntryRecord record = entry.record();
    record.rename(name);
    const ZipWriterResult admitted = admit(record, record.compressedSize);
    if (admitted != ZW_OK)
        return admitted;
    if (!writeLocalHeader(record, name.bytes) || !copyPrepared(entry))
        return fail(ZW_ERR_WRITE);
    bytesWritten_ += record.localHeaderSize() + record.compressedSize;
    keep(record, name);
    return ZW_OK;
}

bool ZipArchiveWriter::copyPrepared(PreparedEntry& entry)
{
    return entry.data().replay(io_, kIoBufferSize, [this](const uint8_t* bytes, uint32_t count) {
        return archive_.write(bytes, count) == count;
    });
}

bool ZipArchiveWriter::writeLocalHeader(const EntryRecord& record, const char* name)
{
    uint8_t header[EntryRecord::kMaxLocalHeaderBytes];
    const uint32_t size = record.localHeader(name, header);
    return archive_.write(header, size) == size;
}

// Writes the data after the local header and then the header again with the CRC and sizes;
// a refused entry is removed again.
ZipWriterResult ZipArchiveWriter::writeData(PosixFile& source, StopRequest stop, EntryRecord& record,
                                            const EntryName& name)
{
    pending_ = &record;
    const DataOutcome data =
        encoder_.encode(source, record.method, record.largestSize(), stop, writeEntryData, this, record.flags);
    pending_ = nullptr;
    source.close();
    if (data == DataOutcome::WriteFailed)
        return fail(ZW_ERR_WRITE);
    if (data != DataOutcome::Written)
        return rollBack(record.localHeaderOffset) ? resultOf(data) : fail(ZW_ERR_WRITE);

    record.complete(encoder_);
    bytesWritten_ += record.compressedSize;
    if (!archive_.seek(record.localHeaderOffset) || !writeLocalHeader(record, name.bytes) ||
        !archive_.seek(bytesWritten_))
        return fail(ZW_ERR_WRITE);
    return ZW_OK;
}

DataOutcome ZipArchiveWriter::writeEntryData(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* self = static_cast<ZipArchiveWriter*>(context);
    if (!self->fits(self->bytesWritten_ + self->encoder_.dataBytes() + count, *self->pending_))
        return DataOutcome::LimitReached;
    return self->archive_.write(bytes, count) == count ? DataOutcome::Written : DataOutcome::WriteFailed;
}

// Removes a refused entry so that the archive is exactly as it was before the add.
bool ZipArchiveWriter::rollBack(uint64_t offset)
{
    if (!archive_.truncate(offset) || !archive_.seek(offset))
        return false;
    bytesWritten_ = offset;
    return true;
}

// Records a complete entry for the central directory; admit made the room for it.
void ZipArchiveWriter::keep(EntryRecord& record, const EntryName& name)
{
    record.nameOffset = static_cast<uint32_t>(names_.size());
    names_.append(name.bytes, name.length);
    entries_.push_back(record);
    directoryBytes_ += record.centralRecordSize();
}

ZipWriterResult ZipArchiveWriter::fail(ZipWriterResult code)
{
    failure_ = code;
    return code;
}

ZipWriterResult ZipArchiveWriter::finish()
{
    ZipWriterResult result = failure_ != ZW_OK ? failure_ : writeDirectory();
    if (!archive_.close() && result == ZW_OK)
        result = ZW_ERR_WRITE;
    return result;
}

ZipWriterResult ZipArchiveWriter::writeDirectory()
{
    const uint64_t directoryOffset = bytesWritten_;
    uint32_t fill = 0;
    for (const EntryRecord& e : entries_) {
        uint8_t record[EntryRecord::kMaxCentralRecordBytes];
        if (!appendToDirectory(record, e.centralRecord(names_.data() + e.nameOffset, record), fill))
            return fail(ZW_ERR_WRITE);
    }
    if (!writeEndRecords(directoryOffset, fill) || archive_.write(io_, fill) != fill)
        return fail(ZW_ERR_WRITE);
    return ZW_OK;
}

// The end record, after the ZIP64 end record and its locator when a count, size or offset
// passes what the end record can hold.
bool ZipArchiveWriter::writeEndRecords(uint64_t directoryOffset, uint32_t& fill)
{
    const uint64_t count = entries_.size();
    const uint64_t directoryEnd = directoryOffset + directoryBytes_;
    const bool zip64 = count > kMaxClassicEntries || directoryBytes_ > kMaxClassicValue ||
                       directoryOffset > kMaxClassicValue;
    uint8_t end[kMaxEndBytes];
    RecordBytes out(end);
    if (zip64) {
        out.u32(kZip64EndRecordSignature);
        out.u64(kZip64EndRecordCountedSize);
        out.u16(kVersionMadeByZip64);
        out.u16(kVersionNeededZip64);
        out.u32(0);  // this disk
        out.u32(0);  // disk where the directory starts
        out.u64(count);
        out.u64(count);
        out.u64(directoryBytes_);
        out.u64(directoryOffset);
        out.u32(kZip64LocatorSignature);
        out.u32(0);  // disk holding the ZIP64 end record
        out.u64(directoryEnd);
        out.u32(1);  // disks in all
    }
    out.u32(kEndRecordSignature);
    out.u16(0);  // this disk
    out.u16(0);  // disk where the directory starts
    out.u16(classic16(count));
    out.u16(classic16(count));
    out.u32(classic32(directoryBytes_));
    out.u32(classic32(directoryOffset));
    out.u16(0);  // comment length
    if (!appendToDirectory(end, out.size(), fill))
        return false;
    bytesWritten_ = directoryEnd + out.size();
    return true;
}

// Gathers directory records in the I/O buffer and writes it whenever the next one would not fit.
bool ZipArchiveWriter::appendToDirectory(const uint8_t* bytes, uint32_t count, uint32_t& fill)
{
    if (fill + count > kIoBufferSize) {
        if (archive_.write(io_, fill) != fill)
            return false;
        fill = 0;
    }
    std::memcpy(io_ + fill, bytes, count);
    fill += count;
    return true;
}

}  // namespace zw
