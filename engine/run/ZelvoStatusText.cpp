/*
 * Keeps the archive and item names as given, under one lock, and turns them printable only when
 * getText() joins them for display.
 */
#include "engine/run/ZelvoStatusText.h"

#include "engine/files/ZelvoPaths.h"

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
    // A byte of a name that is no UTF-8 is shown as the byte (see ZelvoPaths).
    auto isControl = [] (juce_wchar c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); };
    auto isByte = [] (juce_wchar c) { return c >= ZelvoPaths::firstByteCode && c <= ZelvoPaths::lastByteCode; };
    String shown;

    // Both escapes give lower-case hex: a newline, code 10, is "a" and padded to "\x0a". A code in
    // the byte range stands for 0xdc00 plus the byte, so the subtraction gives the byte back.
    for (auto c : text)
        shown << (isControl (c) ? "\\x" + String::toHexString ((int) c).paddedLeft ('0', 2)
                  : isByte (c)  ? "\\x" + String::toHexString ((int) (c - 0xdc00))
                                : String::charToString (c));

    return shown;
}
