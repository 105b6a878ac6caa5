/*
 * Puts a flat, C-style interface over the C++ writer and prepared-entry classes. Each create or
 * prepare call wraps one heap object in a small tagged struct, and the later calls check that tag
 * before they follow the pointer inside. The archive work itself happens in the wrapped objects,
 * whose result codes are handed back unchanged. Wrapper and wrapped object are freed together, by
 * the close call for a writer and by the free call for a prepared entry.
 */
#include "zipwriter/ZipWriter.h"

#include <memory>
#include <new>

#include "zipwriter/ZipArchiveWriter.h"
#include "zipwriter/ZipWriterHandleData.h"
#include "zipwriter/ZipWriterPreparedEntryData.h"

namespace {

// Null and a wrong tag get different answers: a struct tagged 3 (a prepared entry) fails the
// comparison with 2 and yields ZW_ERR_HANDLE.
ZipWriterResult checkHandle(ZipWriterHandle handle)
{
    if (handle == nullptr)
        return ZW_ERR_ARGS;
    if (handle->kind != ZipWriterHandleData::kWriterKind)
        return ZW_ERR_HANDLE;
    return ZW_OK;
}

bool isPrepared(ZipWriterPreparedEntry entry)
{
    return entry != nullptr && entry->kind == ZipWriterPreparedEntryData::kPreparedKind;
}

// Takes ownership of writer: it ends up in the returned handle or, when the handle cannot be
// allocated, is deleted here. A null writer passes through as a null handle.
ZipWriterHandle handleFor(zw::ZipArchiveWriter* writer)
{
    if (writer == nullptr)
        return nullptr;
    auto* handle = new (std::nothrow) ZipWriterHandleData{ZipWriterHandleData::kWriterKind, writer};
    if (handle == nullptr)
        delete writer;
    return handle;
}

}  // namespace

ZipWriterHandle ZipWriterCreate(const char* archivePath) { return handleFor(zw::ZipArchiveWriter::create(archivePath)); }

ZipWriterHandle ZipWriterCreateOnDescriptor(int descriptor)
{
    return handleFor(zw::ZipArchiveWriter::createOn(descriptor));
}

ZipWriterResult ZipWriterAddFile(ZipWriterHandle handle, const char* nameInArchive, const char* sourcePath)
{
    return ZipWriterAddFileStoppable(handle, nameInArchive, sourcePath, nullptr, nullptr);
}

ZipWriterResult ZipWriterAddFileStoppable(ZipWriterHandle handle, const char* nameInArchive, const char* sourcePath,
                                          ZipWriterStopFn stop, void* context)
{
    const ZipWriterResult check = checkHandle(handle);
    if (check != ZW_OK)
        return check;
    return handle->writer->addFile(nameInArchive, sourcePath, {stop, context});
}

ZipWriterResult ZipWriterPrepareEntry(const char* nameInArchive, const char* sourcePath, const char* spillDirectory,
                                      ZipWriterStopFn stop, void* context, ZipWriterPreparedEntry* out)
{
    if (out == nullptr)
        return ZW_ERR_ARGS;
    std::unique_ptr<zw::PreparedEntry> entry;
    const ZipWriterResult result =
        zw::PreparedEntry::prepare(nameInArchive, sourcePath, spillDirectory, {stop, context}, entry);
    if (result != ZW_OK)
        return result;
    *out = new (std::nothrow) ZipWriterPreparedEntryData{ZipWriterPreparedEntryData::kPreparedKind, entry.get()};
    if (*out == nullptr)
        return ZW_ERR_WRITE;
    // Ownership moves only once the wrapper exists; until then every early return lets the
    // unique_ptr free the entry.
    entry.release();
    return ZW_OK;
}

// A null name appends the entry under the name it was prepared with.
static ZipWriterResult addPreparedEntry(ZipWriterHandle handle, ZipWriterPreparedEntry entry, const char* nameInArchive)
{
    const ZipWriterResult check = checkHandle(handle);
    if (check != ZW_OK)
        return check;
    // Tested apart from isPrepared, which answers false for null as well and would turn this case
    // into ZW_ERR_HANDLE.
    if (entry == nullptr)
        return ZW_ERR_ARGS;
    if (!isPrepared(entry))
        return ZW_ERR_HANDLE;
    return nameInArchive == nullptr ? handle->writer->addPrepared(*entry->entry)
                                    : handle->writer->addPrepared(*entry->entry, nameInArchive);
}

ZipWriterResult ZipWriterAddPrepared(ZipWriterHandle handle, ZipWriterPreparedEntry entry)
{
    return addPreparedEntry(handle, entry, nullptr);
}

ZipWriterResult ZipWriterAddPreparedAs(ZipWriterHandle handle, ZipWriterPreparedEntry entry, const char* nameInArchive)
{
    // Must be refused here, because addPreparedEntry reads null as a request for the prepared
    // name. It comes before the handle check, so a null name with a foreign handle answers
    // ZW_ERR_ARGS.
    if (nameInArchive == nullptr)
        return ZW_ERR_ARGS;
    return addPreparedEntry(handle, entry, nameInArchive);
}

void ZipWriterFreePreparedEntry(ZipWriterPreparedEntry entry)
{
    if (!isPrepared(entry))
        return;
    delete entry->entry;
    entry->kind = 0;
    delete entry;
}

ZipWriterResult ZipWriterClose(ZipWriterHandle handle)
{
    const ZipWriterResult check = checkHandle(handle);
    if (check != ZW_OK)
        return check;
    // The result is kept while writer and handle are freed, even on failure, so a failed close
    // cannot be retried.
    const ZipWriterResult result = handle->writer->finish();
    delete handle->writer;
    handle->kind = 0;
    delete handle;
    return result;
}
