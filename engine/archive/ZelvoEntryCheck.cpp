#include "engine/archive/ZelvoEntryCheck.h"

#include <zlib.h>

ZelvoEntryCheck::ZelvoEntryCheck (InputStream& s, uint32 c, int64 size, std::function<String()> failure)
    : source (s), expectedCrc (c), expectedSize (size), readLimit (size + 1), sourceFailure (std::move (failure))
{
}

String ZelvoEntryCheck::longerThanDeclared (int64 declaredSize)
{
    return "the entry holds more than its " + String (declaredSize) + " bytes";
}

bool ZelvoEntryCheck::isExhausted()
{
    return source.getPosition() >= readLimit || source.isExhausted();
}

int ZelvoEntryCheck::read (void* destBuffer, int maxBytesToRead)
{
    const auto start = source.getPosition();

    // One byte past the declared size is enough to tell the entry lies.
    if (start >= readLimit)
        return 0;

    const auto got = source.read (destBuffer, (int) jmin ((int64) maxBytesToRead, readLimit - start));

    // Only bytes that continue the sum count: a reader that went back reads
    // some again.
    if (got > 0 && start <= summed && start + got > summed)
    {
        const auto skip = (size_t) (summed - start);
        // zlib's sum, which libzip links already: several times faster than a table a byte at a time.
        crc = (uint32) ::crc32_z (crc, static_cast<const Bytef*> (destBuffer) + skip, (size_t) got - skip);
        summed = start + got;
    }

    return got;
}

bool ZelvoEntryCheck::setPosition (int64 newPosition)
{
    newPosition = jmin (newPosition, readLimit);

    // A skip forward is read through, so no byte escapes the sum.
    if (newPosition > summed)
        sumUpTo (newPosition);

    return source.setPosition (newPosition);
}

void ZelvoEntryCheck::sumUpTo (int64 position)
{
    if (! source.setPosition (summed))
        return;

    HeapBlock<char> block (16384);

    while (summed < position)
    {
        if (read (block.get(), (int) jmin ((int64) 16384, position - summed)) <= 0)
            return;
    }
}

bool ZelvoEntryCheck::holdsMoreThanDeclared()
{
    sumUpTo (readLimit);
    return summed > expectedSize;
}

String ZelvoEntryCheck::damage()
{
    if (holdsMoreThanDeclared())
        return longerThanDeclared (expectedSize);

    // Data that ended wrongly after its last byte leaves size and sum whole.
    if (sourceFailure != nullptr)
        if (const auto why = sourceFailure(); why.isNotEmpty())
            return why;

    if (summed != expectedSize || crc != expectedCrc)
        return "damaged entry";

    return {};
}
