#include "engine/archive/ZelvoZipEntryStream.h"

#include "engine/archive/ZelvoEntryDecoder.h"
#include "engine/archive/ZelvoZipArchive.h"

#include <zip.h>

namespace
{
const int storedMethod = 0;
// The most read under the lock at once: other threads' entries wait no longer.
const int lockedBlockBytes = 65536;
} // namespace

ZelvoZipEntryStream::ZelvoZipEntryStream (std::shared_ptr<const ZelvoZipArchive> a, const ZelvoZipEntry& entry)
    : archive (std::move (a)), index (entry.index), size (entry.uncompressedSize),
      seekable (entry.method == storedMethod && ! entry.encrypted),
      method (entry.method), ownDecoder (ZelvoEntryDecoder::decodes (entry.method))
{
    reopen();
}

ZelvoZipEntryStream::~ZelvoZipEntryStream()
{
    const std::lock_guard<std::mutex> lock (archive->mutex);

    if (file != nullptr)
        zip_fclose (file);
}

String ZelvoZipEntryStream::getFailure() const
{
    return decoder != nullptr ? decoder->getFailure() : String();
}

void ZelvoZipEntryStream::reopen()
{
    decoder.reset();

    {
        const std::lock_guard<std::mutex> lock (archive->mutex);

        if (file != nullptr)
            zip_fclose (file);

        file = zip_fopen_index (archive->handle, (zip_uint64_t) index, ownDecoder ? ZIP_FL_COMPRESSED : 0);
    }

    position = 0;
    ended = file == nullptr;

    // The decoder works outside the lock and takes it per read of the stored data.
    if (ownDecoder && file != nullptr)
        decoder = std::make_unique<ZelvoEntryDecoder> (method, size, [this] (void* dest, int64 bytes)
        {
            const std::lock_guard<std::mutex> lock (archive->mutex);
            return (int64) zip_fread (file, dest, (zip_uint64_t) bytes);
        });
}

int ZelvoZipEntryStream::read (void* destBuffer, int maxBytesToRead)
{
    int total = 0;

    while (total < maxBytesToRead && ! ended)
    {
        const auto got = readBlock (static_cast<char*> (destBuffer) + total, jmin (lockedBlockBytes, maxBytesToRead - total));

        if (got <= 0)
            break;

        total += got;
    }

    return total;
}

int ZelvoZipEntryStream::readBlock (void* destBuffer, int maxBytesToRead)
{
    if (ended || maxBytesToRead <= 0)
        return 0;

    // libzip tells a damaged entry (its CRC, its data) with an error, after the
    // bytes it could unpack; our own check on top tells why.
    const auto got = [&]() -> int64
    {
        if (decoder != nullptr)
            return decoder->read (destBuffer, maxBytesToRead);

        const std::lock_guard<std::mutex> lock (archive->mutex);
        return zip_fread (file, destBuffer, (zip_uint64_t) maxBytesToRead);
    }();

    if (got <= 0)
    {
        ended = true;
        return 0;
    }

    position += got;
    return (int) got;
}

bool ZelvoZipEntryStream::setPosition (int64 newPosition)
{
    // Past the declared size is allowed: reading on is how an entry that holds
    // more than it declares is found out.
    newPosition = jmax ((int64) 0, newPosition);

    if (newPosition == position)
        return true;

    // A failed seek leaves the file unreadable in libzip, so only stored
    // entries are asked to, and the file is opened again after one.
    if (seekable && file != nullptr)
    {
        const auto sought = [&]
        {
            const std::lock_guard<std::mutex> lock (archive->mutex);
            return zip_fseek (file, newPosition, SEEK_SET) == 0;
        }();

        if (sought)
        {
            position = newPosition;
            ended = false;
            return true;
        }

        reopen();
    }
    else if (newPosition < position || file == nullptr)
    {
        reopen();
    }

    return skipTo (newPosition);
}

bool ZelvoZipEntryStream::skipTo (int64 newPosition)
{
    const int blockBytes = 16384;
    HeapBlock<char> block (blockBytes);

    while (position < newPosition)
        if (read (block.get(), (int) jmin ((int64) blockBytes, newPosition - position)) <= 0)
            return false;

    return true;
}
