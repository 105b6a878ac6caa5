/*
 * Forwards reads and seeks to the source, which must outlive this object; read() sets a flag that
 * only resetNotes() clears, not a seek back.
 */
#include "engine/audio/CheckedInputStream.h"

CheckedInputStream::CheckedInputStream (InputStream& s) : source (s) {}

void CheckedInputStream::resetNotes() noexcept
{
    sawShortRead = false;
}

int64 CheckedInputStream::getTotalLength()      { return source.getTotalLength(); }
int64 CheckedInputStream::getPosition()         { return source.getPosition(); }
bool CheckedInputStream::setPosition (int64 p)  { return source.setPosition (p); }

int CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto got = source.read (destBuffer, maxBytesToRead);

    // Getting 60 of 100 bytes counts only if the source is then exhausted; asking for 0 never
    // does.
    if (maxBytesToRead > 0 && got < maxBytesToRead && source.isExhausted())
        sawShortRead = true;

    return got;
}

bool CheckedInputStream::isExhausted()  { return source.isExhausted(); }
