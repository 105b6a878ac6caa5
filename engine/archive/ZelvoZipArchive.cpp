/*
 * Opens an archive twice: through libzip for its directory and data, and as a plain stream for the
 * local headers and their offsets. An archive is handed out only when both readings count the same
 * number of entries. From then on the calls that query the shared handle take the mutex, the
 * offsets stay constant, and the plain stream is read without a lock, which is why only the opener
 * may ask for local headers.
 */
#include "engine/archive/ZelvoZipArchive.h"

#include "engine/archive/ZelvoEntryDecoder.h"
#include "engine/files/ZelvoPaths.h"

#include <zip.h>

#include <limits>

ZelvoZipArchive::Opened ZelvoZipArchive::open (const File& path)
{
    int error = ZIP_ER_OK;
    auto* handle = zip_open (ZelvoPaths::native (path).c_str(), ZIP_RDONLY, &error);

    if (handle == nullptr)
    {
        if (error == ZIP_ER_NOZIP)
            return { Opening::notAnArchive, nullptr, {} };

        zip_error_t e;
        zip_error_init_with_code (&e, error);
        const auto why = String::fromUTF8 (zip_error_strerror (&e)).toLowerCase();
        // Frees the text zip_error_strerror returned, so the message must be copied into `why`
        // first.
        zip_error_fini (&e);
        return { Opening::unreadable, nullptr, "can't read the archive: " + why };
    }

    auto file = ZelvoPaths::openInput (path);

    if (file == nullptr)
    {
        // No archive object owns the handle yet, so it is let go here; after the next step the
        // destructor does it.
        zip_discard (handle);
        return { Opening::unreadable, nullptr, "can't read the archive's directory" };
    }

    // The constructor is private, which rules out make_shared. Shared ownership is needed from the
    // start, as openEntry calls shared_from_this.
    std::shared_ptr<ZelvoZipArchive> archive (new ZelvoZipArchive (handle, std::move (file)));

    // Both readings must find the same directory, or the checks would look at another.
    if ((int64) archive->offsets.get().size() != archive->getNumEntries())
        return { Opening::unreadable, nullptr, "can't read the archive's directory" };

    return { Opening::opened, std::move (archive), {} };
}

// `offsets` is built by reading `file`, so `file` must stay declared before it in the class.
ZelvoZipArchive::ZelvoZipArchive (zip* h, std::unique_ptr<InputStream> f)
    : handle (h), file (std::move (f)), offsets (*file)
{
}

ZelvoZipArchive::~ZelvoZipArchive()
{
    zip_discard (handle);
}

int64 ZelvoZipArchive::getNumEntries() const noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int64) zip_get_num_entries (handle, 0);
}

bool ZelvoZipArchive::canUnpack (int method) noexcept
{
    return zip_compression_method_supported ((zip_int32_t) method, 0) != 0 || ZelvoEntryDecoder::decodes (method);
}

ZelvoZipEntry ZelvoZipArchive::getEntry (int64 index) const
{
    ZelvoZipEntry e;
    e.index = index;
    zip_stat_t st;
    zip_stat_init (&st);
    const std::lock_guard<std::mutex> lock (mutex);

    // On failure only the index is set and the other fields keep their defaults. A negative index
    // becomes a huge unsigned one and ends here too.
    if (zip_stat_index (handle, (zip_uint64_t) index, 0, &st) != 0)
        return e;

    // The name belongs to libzip, so it is copied while the lock is held.
    if (const auto* raw = zip_get_name (handle, (zip_uint64_t) index, ZIP_FL_ENC_RAW))
        e.storedName = raw;

    // A name that is valid UTF-8 is taken as it stands. libzip's guess reads one
    // with control characters in the old code page, as the glyphs it draws for
    // them; any other name it reads there, which makes it UTF-8.
    const auto* stored = e.storedName.c_str();
    e.name = String::fromUTF8 (CharPointer_UTF8::isValidString (stored, std::numeric_limits<int>::max()) ? stored : st.name);

    e.crc = st.crc;
    e.compressedSize = (int64) st.comp_size;
    e.uncompressedSize = (int64) st.size;
    e.method = (int) st.comp_method;
    e.encrypted = st.encryption_method != ZIP_EM_NONE;
    // In range: libzip has accepted the index, and open made sure that there are as many offsets
    // as entries.
    e.localHeaderOffset = offsets.get()[(size_t) index];
    return e;
}

std::optional<ZelvoLocalHeader> ZelvoZipArchive::readLocalHeader (const ZelvoZipEntry& entry)
{
    return ZelvoLocalHeader::read (*file, entry.localHeaderOffset);
}

std::unique_ptr<ZelvoZipEntryStream> ZelvoZipArchive::openEntry (const ZelvoZipEntry& entry) const
{
    auto stream = std::make_unique<ZelvoZipEntryStream> (shared_from_this(), entry);
    return stream->openedOk() ? std::move (stream) : nullptr;
}
