#include "engine/run/ZelvoStatusText.h"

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
    return printable (archiveName) + "::" + printable (itemName);
}

String ZelvoStatusText::printable (const String& text)
{
    auto isControl = [] (juce_wchar c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); };
    String shown;

    for (auto c : text)
        shown << (isControl (c) ? "\\x" + String::toHexString ((int) c).paddedLeft ('0', 2) : String::charToString (c));

    return shown;
}
