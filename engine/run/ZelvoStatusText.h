#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// What the worker is busy with, for the window's status line: the archive being
// walked (if any) and the file or entry being converted. Written by the worker
// thread, read by the front ends on theirs.
class ZelvoStatusText
{
public:
    void setItemName (const String& name);
    void setArchiveName (const String& name);
    void clear();

    // "ARCHIVE::ITEM"; either part may be empty. Both are printable.
    String getText() const;

    // A name or reason as it may be shown: control characters (C0, DEL and C1)
    // written as \xHH, so that a file or entry name can neither drive a
    // terminal nor start a line of its own in a list.
    static String printable (const String& text);

private:
    CriticalSection lock;
    String archiveName, itemName;
};
