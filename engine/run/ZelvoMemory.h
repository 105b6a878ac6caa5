#pragma once

// How the process's allocator treats the memory a conversion frees.
class ZelvoMemory
{
public:
    // Keeps freed memory for the next file instead of handing it back to the kernel
    // at once. First thing in main, before any thread starts.
    static void keepFreedMemory();
};
