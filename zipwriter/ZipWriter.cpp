#include "zipwriter/ZipWriter.h"

#include <new>

#include "zipwriter/ZipArchiveWriter.h"
#include "zipwriter/ZipWriterHandleData.h"

namespace {

ZipWriterResult checkHandle(ZipWriterHandle handle)
{
    if (handle == nullptr)
        return ZW_ERR_ARGS;
    if (handle->kind != ZipWriterHandleData::kWriterKind)
        return ZW_ERR_HANDLE;
    return ZW_OK;
}

}  // namespace

ZipWriterHandle ZipWriterCreate(const char* archivePath)
{
    auto* handle = new (std::nothrow) ZipWriterHandleData{ZipWriterHandleData::kWriterKind, nullptr};
    if (handle == nullptr)
        return nullptr;
    handle->writer = zw::ZipArchiveWriter::create(archivePath);
    if (handle->writer == nullptr) {
        delete handle;
        return nullptr;
    }
    return handle;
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

ZipWriterResult ZipWriterClose(ZipWriterHandle handle)
{
    const ZipWriterResult check = checkHandle(handle);
    if (check != ZW_OK)
        return check;
    const ZipWriterResult result = handle->writer->finish();
    delete handle->writer;
    handle->kind = 0;
    delete handle;
    return result;
}
