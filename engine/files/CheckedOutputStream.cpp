#include "engine/files/CheckedOutputStream.h"

CheckedOutputStream::CheckedOutputStream (OutputStream& t, bool& f) : target (t), failed (f) {}

bool CheckedOutputStream::note (bool ok)
{
    failed = failed || ! ok;
    return ok;
}

// Writers flush when they finish; for a file that means fsync, which the
// owner of the file decides on (see ZelvoOutputFile::commit).
void CheckedOutputStream::flush()                  {}
bool CheckedOutputStream::setPosition (int64 p)    { return note (target.setPosition (p)); }
int64 CheckedOutputStream::getPosition()           { return target.getPosition(); }

bool CheckedOutputStream::write (const void* data, size_t numBytes)
{
    return note (target.write (data, numBytes));
}
