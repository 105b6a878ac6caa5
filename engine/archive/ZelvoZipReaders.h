#pragma once

#include <juce_core/juce_core.h>

#include "engine/archive/ZelvoZipArchive.h"

using namespace juce;

// The handle a thread reads a dropped archive's entries through. Every thread
// shares the one the walk opened: libzip keeps the whole central directory per
// handle, so a handle per thread multiplied an archive's memory by the threads,
// and the archive serialises the calls into libzip itself (see ZelvoZipArchive).
class ZelvoZipReaders
{
public:
    // `own` stays the caller's, and outlives the readers.
    ZelvoZipReaders (const File& archive, ZelvoZipArchive& own);

    // The calling thread's handle; null when the archive no longer opens.
    ZelvoZipArchive* forThisThread()  { return &own; }

private:
    ZelvoZipArchive& own;

    JUCE_DECLARE_NON_COPYABLE (ZelvoZipReaders)
};
