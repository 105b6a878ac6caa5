#include "zipwriter/ZipArchiveWriter.h"

#include <cstring>
#include <new>

#include "zipwriter/Crc32.h"

namespace zw {

namespace {

constexpr int kArchiveLevel = 8;
constexpr uint32_t kEmptyDeflateStream = 2;

// Names ending in one of these hold compressed data already and are stored as they are.
constexpr const char* kStoredSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

// Little-endian record assembly into a caller's buffer.
class RecordBytes {
public:
    explicit RecordBytes(uint8_t* buffer) : start_(buffer), at_(buffer) {}
    void u8(uint8_t v) { *at_++ = v; }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void bytes(const void* data, uint32_t count)
    {
        std::memcpy(at_, data, count);
        at_ += count;
    }
    uint32_t size() const { return static_cast<uint32_t>(at_ - start_); }

private:
    uint8_t* const start_;
    uint8_t* at_;
};

uint8_t asciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

bool equalsIgnoringCase(const char* a, uint32_t length, const char* b)
{
    if (std::strlen(b) != length)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (asciiLower(static_cast<uint8_t>(a[i])) != asciiLower(static_cast<uint8_t>(b[i])))
            return false;
    }
    return true;
}

// Length of the UTF-8 sequence starting at s (at most length bytes available), 0 if invalid.
uint32_t utf8SequenceLength(const uint8_t* s, uint32_t length)
{
    const uint8_t c = s[0];
    uint32_t need;
    uint32_t minimum;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (need > length)
        return 0;
    uint32_t codePoint = c & (0x7F >> need);
    for (uint32_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return need;
}

bool isValidUtf8(const uint8_t* s, uint32_t length)
{
    for (uint32_t i = 0; i < length;) {
        const uint32_t n = utf8SequenceLength(s + i, length - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// DOS date and time (date in the upper half) of a UTC time, held to the range the fields can
// express: earlier times give 1980-01-01 00:00:00, later ones 2107-12-31 23:59:58.
uint32_t dosDateTime(int64_t unixSeconds)
{
    constexpr uint32_t kEarliest = (((0u << 9) | (1u << 5) | 1u) << 16);
    constexpr uint32_t kLatest = (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
    CalendarTime t{};
    if (!utcCalendar(unixSeconds, t))
        return unixSeconds < 0 ? kEarliest : kLatest;
    if (t.year < 1980)
        return kEarliest;
    if (t.year > 2107)
        return kLatest;
    const auto date = static_cast<uint32_t>(((t.year - 1980) & 0x7F) << 9 | (t.month & 0x0F) << 5 | (t.day & 0x1F));
    const auto time = static_cast<uint32_t>(t.hour << 11 | (t.minute & 0x3F) << 5 | (t.second / 2));
    return date << 16 | time;
}

uint32_t externalAttributes(const FileInfo& info)
{
    const uint32_t windows = info.attributes & kAttrKeptMask;
    uint32_t attributes = windows | kUnixOwnerRead;
    attributes |= (windows & kAttrDirectory) ? kUnixDirectory : kUnixRegularFile;
    if ((windows & kAttrReadOnly) == 0)
        attributes |= kUnixOwnerWrite;
    if (info.ownerExecutable)
        attributes |= kUnixOwnerExecute;
    return attributes;
}

uint32_t centralRecordSize(uint32_t nameLength) { return kCentralHeaderSize + nameLength + kCentralExtraSize; }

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

}  // namespace

ZipArchiveWriter* ZipArchiveWriter::create(const char* archivePath, const Limits& limits)
{
    if (archivePath == nullptr)
        return nullptr;
    PosixFile archive = PosixFile::createForWriting(archivePath);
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
bool ZipArchiveWriter::isArchive(const FileInfo& info) const
{
    return info.device == archiveIdentity_.device && info.inode == archiveIdentity_.inode;
}

bool ZipArchiveWriter::makeEntryName(const char* name, EntryName& out)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    const size_t fullLength = std::strlen(name);
    const auto* bytes = reinterpret_cast<const uint8_t*>(name);
    uint32_t length = fullLength > kMaxNameBytes ? kMaxNameBytes : static_cast<uint32_t>(fullLength);
    bool beyondAscii = false;
    for (size_t i = 0; i < fullLength && !beyondAscii; ++i)
        beyondAscii = bytes[i] > 0x7F;

    const bool utf8 = beyondAscii && isValidUtf8(bytes, static_cast<uint32_t>(fullLength));
    // Cutting a UTF-8 name must not split a character.
    while (utf8 && length < fullLength && (bytes[length] & 0xC0) == 0x80)
        --length;

    std::memcpy(out.bytes, name, length);
    out.bytes[length] = '\0';
    out.length = length;
    out.utf8 = utf8;
    for (uint32_t i = 0; i < length; ++i) {
        if (out.bytes[i] == '\\')
            out.bytes[i] = '/';
    }
    return true;
}

uint16_t ZipArchiveWriter::methodFor(const EntryName& name)
{
    const char* dot = nullptr;
    for (uint32_t i = 0; i < name.length; ++i) {
        if (name.bytes[i] == '.')
            dot = name.bytes + i;
    }
    if (dot == nullptr)
        return kMethodDeflated;
    const auto suffixLength = static_cast<uint32_t>(name.bytes + name.length - dot);
    for (const char* suffix : kStoredSuffixes) {
        if (equalsIgnoringCase(dot, suffixLength, suffix))
            return kMethodStored;
    }
    return kMethodDeflated;
}

ZipArchiveWriter::EntryRecord ZipArchiveWriter::startRecord(const EntryName& name, const FileInfo& info) const
{
    EntryRecord record{};
    record.method = methodFor(name);
    record.flags = static_cast<uint16_t>(kFlagDataDescriptor | (name.utf8 ? kFlagUtf8Name : 0));
    record.dosDateTime = dosDateTime(info.lastWrite);
    record.compressedSize = record.method == kMethodStored ? static_cast<uint32_t>(info.size) : 0;
    record.uncompressedSize = static_cast<uint32_t>(info.size);
    record.externalAttributes = externalAttributes(info);
    record.localHeaderOffset = static_cast<uint32_t>(bytesWritten_);
    record.lastWrite = static_cast<uint32_t>(info.lastWrite);
    record.lastAccess = static_cast<uint32_t>(info.lastAccess);
    record.creation = static_cast<uint32_t>(info.creation);
    record.nameLength = static_cast<uint16_t>(name.length);
    return record;
}

// Whether an entry whose data would end at entryEnd still leaves room for the whole central
// directory, this entry's record included, and the end record.
bool ZipArchiveWriter::fits(uint64_t entryEnd, uint32_t nameLength) const
{
    return entryEnd + directoryBytes_ + centralRecordSize(nameLength) + kEndRecordSize <= limits_.maxArchiveBytes;
}

ZipWriterResult ZipArchiveWriter::addFile(const char* nameInArchive, const char* sourcePath, StopRequest stop)
{
    if (failure_ != ZW_OK)
        return ZW_ERR_FAILED;
    EntryName name;
    if (!makeEntryName(nameInArchive, name))
        return ZW_ERR_ARGS;
    if (entries_.size() >= limits_.maxEntries)
        return ZW_ERR_WRITE;

    PosixFile source = sourcePath != nullptr ? PosixFile::openForReading(sourcePath) : PosixFile();
    FileInfo info;
    if (!source.isOpen() || !source.queryInfo(info) || isArchive(info))
        return ZW_ERR_OPEN;
    if (info.size > kMaxEntryBytes)
        return ZW_ERR_WRITE;

    EntryRecord record = startRecord(name, info);
    const uint64_t headerSize = kLocalHeaderSize + name.length + kLocalExtraSize;
    const uint64_t leastData = record.method == kMethodStored ? info.size : kEmptyDeflateStream;
    if (!fits(bytesWritten_ + headerSize + leastData, name.length))
        return ZW_ERR_WRITE;
    // Everything that may run out of memory happens before the first byte is written.
    try {
        ensureRoom(entries_, 1);
        ensureRoom(names_, name.length);
    } catch (const std::bad_alloc&) {
        return ZW_ERR_WRITE;
    }
    if (record.method == kMethodDeflated && !encoder_) {
        encoder_.reset(new (std::nothrow) DeflateEncoder);
        if (!encoder_)
            return ZW_ERR_WRITE;
    }

    if (!writeLocalHeader(record, name))
        return fail(ZW_ERR_WRITE);
    bytesWritten_ += headerSize;

    const DataOutcome data = writeData(source, stop, record);
    source.close();
    if (data == DataOutcome::WriteFailed)
        return fail(ZW_ERR_WRITE);
    if (data != DataOutcome::Written) {
        if (!rollBack(record.localHeaderOffset))
            return fail(ZW_ERR_WRITE);
        return refusal(data);
    }

    record.crc = crc_;
    record.compressedSize = static_cast<uint32_t>(dataBytes_);
    record.uncompressedSize = static_cast<uint32_t>(bytesRead_);
    record.flags = static_cast<uint16_t>(record.flags & ~kFlagDataDescriptor);
    bytesWritten_ += dataBytes_;
    if (!finishLocalHeader(record, name))
        return fail(ZW_ERR_WRITE);

    record.nameOffset = static_cast<uint32_t>(names_.size());
    names_.append(name.bytes, name.length);
    entries_.push_back(record);
    directoryBytes_ += centralRecordSize(name.length);
    return ZW_OK;
}

bool ZipArchiveWriter::writeLocalHeader(const EntryRecord& record, const EntryName& name)
{
    uint8_t header[kLocalHeaderSize + kMaxNameBytes + kLocalExtraSize];
    RecordBytes out(header);
    out.u32(kLocalHeaderSignature);
    out.u16(kVersionNeeded);
    out.u16(record.flags);
    out.u16(record.method);
    out.u16(static_cast<uint16_t>(record.dosDateTime));
    out.u16(static_cast<uint16_t>(record.dosDateTime >> 16));
    out.u32(record.crc);
    out.u32(record.compressedSize);
    out.u32(record.uncompressedSize);
    out.u16(record.nameLength);
    out.u16(kLocalExtraSize);
    out.bytes(name.bytes, name.length);
    out.u16(kExtendedTimestampId);
    out.u16(kLocalExtraSize - 4);
    out.u8(kTimestampFlags);
    out.u32(record.lastWrite);
    out.u32(record.lastAccess);
    out.u32(record.creation);
    return archive_.write(header, out.size()) == out.size();
}

bool ZipArchiveWriter::finishLocalHeader(const EntryRecord& record, const EntryName& name)
{
    return archive_.seek(record.localHeaderOffset) && writeLocalHeader(record, name) && archive_.seek(bytesWritten_);
}

ZipWriterResult ZipArchiveWriter::refusal(DataOutcome data)
{
    switch (data) {
    case DataOutcome::ReadFailed: return ZW_ERR_OPEN;
    case DataOutcome::Stopped: return ZW_ERR_STOPPED;
    default: return ZW_ERR_WRITE;
    }
}

ZipArchiveWriter::DataOutcome ZipArchiveWriter::writeData(PosixFile& source, StopRequest stop, EntryRecord& record)
{
    source_ = &source;
    stop_ = stop;
    pendingNameLength_ = record.nameLength;
    bytesRead_ = 0;
    dataBytes_ = 0;
    crc_ = 0;
    readFailed_ = false;
    stopped_ = false;
    limitReached_ = false;
    writeFailed_ = false;
    const DataOutcome result = record.method == kMethodStored ? copyStored() : deflate(record.flags);
    source_ = nullptr;
    stop_ = {};
    return result;
}

ZipArchiveWriter::DataOutcome ZipArchiveWriter::copyStored()
{
    for (;;) {
        const uint32_t count = read(io_, kIoBufferSize);
        if (count == 0 || !writeEntryData(io_, count))
            return outcome();
    }
}

ZipArchiveWriter::DataOutcome ZipArchiveWriter::deflate(uint16_t& flags)
{
    const DeflateResult result = encoder_->encode(kArchiveLevel, readSource, flushEncoded, this, io_, kIoBufferSize, flags);
    const DataOutcome io = outcome();
    if (io != DataOutcome::Written)
        return io;
    return result.ok() ? DataOutcome::Written : DataOutcome::CompressionFailed;
}

ZipArchiveWriter::DataOutcome ZipArchiveWriter::outcome() const
{
    if (writeFailed_)
        return DataOutcome::WriteFailed;
    if (limitReached_)
        return DataOutcome::LimitReached;
    if (readFailed_)
        return DataOutcome::ReadFailed;
    if (stopped_)
        return DataOutcome::Stopped;
    return DataOutcome::Written;
}

uint32_t ZipArchiveWriter::readSource(void* context, uint8_t* destination, uint32_t maxCount)
{
    return static_cast<ZipArchiveWriter*>(context)->read(destination, maxCount);
}

void ZipArchiveWriter::flushEncoded(void* context, const uint8_t* bytes, uint32_t& count)
{
    if (static_cast<ZipArchiveWriter*>(context)->writeEntryData(bytes, count))
        count = 0;
}

uint32_t ZipArchiveWriter::read(uint8_t* destination, uint32_t maxCount)
{
    if (readFailed_ || stopped_ || limitReached_)
        return 0;
    if (stop_.ask != nullptr && stop_.ask(stop_.context) != 0) {
        stopped_ = true;
        return 0;
    }
    const int64_t count = source_->read(destination, maxCount);
    if (count < 0) {
        readFailed_ = true;
        return 0;
    }
    // A source that grows past what the entry can record while it is read.
    if (bytesRead_ + static_cast<uint64_t>(count) > kMaxEntryBytes) {
        limitReached_ = true;
        return 0;
    }
    crc_ = crc32Update(crc_, destination, static_cast<size_t>(count));
    bytesRead_ += static_cast<uint64_t>(count);
    return static_cast<uint32_t>(count);
}

bool ZipArchiveWriter::writeEntryData(const uint8_t* bytes, uint32_t count)
{
    if (!fits(bytesWritten_ + dataBytes_ + count, pendingNameLength_)) {
        limitReached_ = true;
        return false;
    }
    if (archive_.write(bytes, count) != count) {
        writeFailed_ = true;
        return false;
    }
    dataBytes_ += count;
    return true;
}

// Removes a refused entry so that the archive is exactly as it was before the add.
bool ZipArchiveWriter::rollBack(uint32_t offset)
{
    if (!archive_.truncate(offset) || !archive_.seek(offset))
        return false;
    bytesWritten_ = offset;
    return true;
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
        uint8_t record[kCentralHeaderSize + kMaxNameBytes + kCentralExtraSize];
        RecordBytes out(record);
        out.u32(kCentralHeaderSignature);
        out.u16(kVersionMadeBy);
        out.u16(kVersionNeeded);
        out.u16(e.flags);
        out.u16(e.method);
        out.u16(static_cast<uint16_t>(e.dosDateTime));
        out.u16(static_cast<uint16_t>(e.dosDateTime >> 16));
        out.u32(e.crc);
        out.u32(e.compressedSize);
        out.u32(e.uncompressedSize);
        out.u16(e.nameLength);
        out.u16(kCentralExtraSize);
        out.u16(0);  // comment length
        out.u16(0);  // disk number start
        out.u16(0);  // internal attributes
        out.u32(e.externalAttributes);
        out.u32(e.localHeaderOffset);
        out.bytes(names_.data() + e.nameOffset, e.nameLength);
        out.u16(kExtendedTimestampId);
        out.u16(kCentralExtraSize - 4);
        out.u8(kTimestampFlags);
        out.u32(e.lastWrite);
        if (!appendToDirectory(record, out.size(), fill))
            return fail(ZW_ERR_WRITE);
    }

    uint8_t end[kEndRecordSize];
    RecordBytes out(end);
    out.u32(kEndRecordSignature);
    out.u16(0);  // this disk
    out.u16(0);  // disk where the directory starts
    out.u16(static_cast<uint16_t>(entries_.size()));
    out.u16(static_cast<uint16_t>(entries_.size()));
    out.u32(static_cast<uint32_t>(directoryBytes_));
    out.u32(static_cast<uint32_t>(directoryOffset));
    out.u16(0);  // comment length
    if (!appendToDirectory(end, out.size(), fill) || archive_.write(io_, fill) != fill)
        return fail(ZW_ERR_WRITE);
    bytesWritten_ += directoryBytes_ + kEndRecordSize;
    return ZW_OK;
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
