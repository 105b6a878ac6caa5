/*
 * Finds the archive handle by the calling thread's id, opening one on that thread's first call.
 */
#include "engine/archive/ZelvoZipReaders.h"

ZelvoZipReaders::ZelvoZipReaders (const File& a, ZelvoZipArchive& o)
    : archive (a), ownersThread (std::this_thread::get_id()), own (o)
{
}

ZelvoZipReaders::~ZelvoZipReaders() = default;

ZelvoZipArchive* ZelvoZipReaders::forThisThread()
{
    const auto thread = std::this_thread::get_id();

    if (thread == ownersThread)
        return &own;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& handle = others[thread];

    // A failed open leaves null in the map, so the thread's next call tries again.
    if (handle == nullptr)
        handle = std::move (ZelvoZipArchive::open (archive).archive);

    return handle.get();
}
