/* Preloaded into the baseline of the durability bench: every sync answers at once,
   so that the same binary runs with and without what the syncs cost. */
#include <unistd.h>

int fsync(int fd)
{
    (void)fd;
    return 0;
}

int fdatasync(int fd)
{
    (void)fd;
    return 0;
}
