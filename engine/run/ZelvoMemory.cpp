#include "engine/run/ZelvoMemory.h"

#include <malloc.h>

namespace
{
// Every conversion allocates and frees the same few buffers, and a picture is read
// into a block of its own size. By default glibc maps blocks of 128 KiB or more
// afresh and hands a worker thread's free memory back to the kernel, so each file
// paid for its memory again in page faults (at -j 2, 45 a file, each about 10 µs on
// the VMs we measured on). Kept, it serves the next file; peak use is unchanged.
const int mmapThresholdBytes = 32 << 20;   // the most glibc's own adaptive threshold reaches
const int trimThresholdBytes = 64 << 20;
} // namespace

void ZelvoMemory::keepFreedMemory()
{
    mallopt (M_MMAP_THRESHOLD, mmapThresholdBytes);
    mallopt (M_TRIM_THRESHOLD, trimThresholdBytes);
}
