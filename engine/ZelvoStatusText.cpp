/*
 * Guards both names with one lock, so a reader never sees one cleared and the other still set.
 */
#include "engine/ZelvoStatusText.h"

void ZelvoStatusText::setItemName (const String& name)
{
    const ScopedLock sl (lock);
    itemName = name;
}

void ZelvoStatusText::setArchiveName (const String& name)
{
    const ScopedLock sl (lock);
    archiveName = name;
}

void ZelvoStatusText::clear()
{
    const ScopedLock sl (lock);
    archiveName.clear();
    itemName.clear();
}

String ZelvoStatusText::getText() const
{
    const ScopedLock sl (lock);
    // After `clear` this gives "::", not an empty string.
    return archiveName + "::" + itemName;
}
