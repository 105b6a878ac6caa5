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

    // "ARCHIVE::ITEM"; either part may be empty.
    String getText() const;

private:
    CriticalSection lock;
    String archiveName, itemName;
};
