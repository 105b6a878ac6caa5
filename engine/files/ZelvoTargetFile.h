#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "engine/files/PosixFileOutputStream.h"
#include "engine/files/ZelvoTempFile.h"

using namespace juce;

// Writes a target through a hidden file beside it, so that the target is only
// ever replaced by a complete file: until commit() the target is untouched,
// and a file that is never committed is removed.
class ZelvoTargetFile
{
public:
    // A folder is never replaced by a file, empty or not, whatever the answer
    // to overwriting: whoever writes a target skips it with this reason.
    static constexpr const char* folderHasTargetName = "a folder has the target's name";

    explicit ZelvoTargetFile (const File& target);
    ~ZelvoTargetFile();

    // The stream to write to, or null (see getError) when it cannot be created.
    OutputStream* open();

    // Ends writing: every byte written is checked to be on the disk, but the
    // file is not yet in place and can still be added to (see getWrittenFile).
    // False (see getError) when a write failed.
    bool close();
    const File& getWrittenFile() const noexcept  { return temp.getFile(); }

    // Puts what was written in place of the target once all of it is on the
    // disk, closing it first if need be. False (see getError) when any write
    // failed or the target cannot be replaced (a folder in its place is
    // never); the target then stays.
    bool commit();

    const String& getError() const noexcept  { return error; }

private:
    bool makeDurable();

    File target;
    ZelvoTempFile temp;
    std::unique_ptr<PosixFileOutputStream> out;
    String error;

    JUCE_DECLARE_NON_COPYABLE (ZelvoTargetFile)
};
