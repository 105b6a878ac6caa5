#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/archive/ZelvoZipArchive.h"

using namespace juce;

// A dropped archive opened once for each thread that reads its entries: a libzip
// handle serves one thread at a time. Each is kept until the readers go.
class ZelvoZipReaders
{
public:
    // `own` serves the calling thread, and stays the caller's.
    ZelvoZipReaders (const File& archive, ZelvoZipArchive& own);
    ~ZelvoZipReaders();

    // The calling thread's handle; null when the archive no longer opens.
    ZelvoZipArchive* forThisThread();

private:
    const File archive;
    const std::thread::id ownersThread;
    ZelvoZipArchive& own;
    std::mutex mutex;
    std::map<std::thread::id, std::unique_ptr<ZelvoZipArchive>> others;

    JUCE_DECLARE_NON_COPYABLE (ZelvoZipReaders)
};
