#pragma once

#include <juce_core/juce_core.h>

#include <string>

#include <sys/stat.h>

#include "engine/files/ZelvoFolderSyncs.h"
#include "engine/files/ZelvoLiveTempFiles.h"

using namespace juce;

// One output file from its first byte to its final name. It is written under
// a short hidden name of our own beside the target (a long target name must
// not push it past the file system's limit), created with O_EXCL|O_NOFOLLOW
// and kept open on one descriptor until it takes the target's name or goes:
// nothing opens it again by its path. Until commit() the target is untouched;
// a file that is never committed is removed.
//
// The file carries a mark of ours (an extended attribute) and our lock while
// it lives, so that a later run can tell a leftover of a killed one from a
// user's file of a similar name: only a locked-free file of the user's own
// that carries the mark is ever removed.
//
// Every write goes through one loop that takes interrupted and short writes;
// any failure sticks, so a file that failed once is never put in place.
class ZelvoOutputFile : public OutputStream
{
public:
    // Whether commit() may put the file in place of an existing target.
    enum class Replace { allowed, refused };

    // How commit() ended.
    enum class Commit
    {
        placed,         // the file holds the target's name
        targetExists,   // replacing was refused and a target exists (it may have appeared meanwhile)
        failed          // see getError(); an older target stays
    };

    // A folder is never replaced by a file, empty or not, whatever the answer
    // to overwriting: whoever writes a target skips it with this reason.
    static constexpr const char* folderHasTargetName = "a folder has the target's name";

    // Removes our abandoned leftovers in the target's folder (once per folder
    // and process) and creates the temporary; see isOpen() and getError().
    explicit ZelvoOutputFile (const File& target);
    // Removes the file unless it was committed.
    ~ZelvoOutputFile() override;

    bool isOpen() const noexcept  { return fd >= 0; }
    const File& getTarget() const noexcept  { return target; }

    // Why the file can't be created, written or put in place, naming the
    // target and the system's reason; empty while nothing went wrong.
    const String& getError() const noexcept  { return error; }
    bool hasFailed() const noexcept  { return error.isNotEmpty(); }

    // OutputStream, buffered. flush() writes out the buffer; the data reaches
    // the disk in commit().
    void flush() override;
    bool setPosition (int64 newPosition) override;
    int64 getPosition() override  { return position; }
    bool write (const void* data, size_t numBytes) override;

    // Unbuffered access at any offset, for a step that rewrites the file in
    // place (tags). writeAt answers the bytes that reached the file, fewer on
    // failure; the others answer whether they succeeded.
    size_t writeAt (int64 offset, const void* data, size_t numBytes);
    bool readAt (int64 offset, void* data, size_t numBytes);
    bool truncate (int64 length);
    int64 getLength();
    // Cuts the file back to `length` and forgets a failure, for a step that
    // wrote only past that length (tags appended to a WAV): the file is then as
    // it was before the step. The caller vouches for where it wrote.
    bool takeBackAppend (int64 length);

    // The descriptor, for a writer that works on it directly (the archive
    // writer); the buffer is written out first. It stays this file's.
    int getDescriptor();

    // Puts the file in place of the target: writes out the buffer, gives the
    // file the permission bits (and the group, where the user may set it) of
    // the file it replaces, or those of a new file under the umask, syncs it to
    // the disk, renames it, and syncs the folder: at once, or through
    // `folderSyncs` when given, once for the many files put in place there.
    // With Replace::refused the rename itself refuses an existing target,
    // whoever made it.
    Commit commit (Replace replace, ZelvoFolderSyncs* folderSyncs = nullptr);

    // A name this class gives its temporaries.
    static bool isTemporaryName (const String& fileName);

    // For a process about to end at once: removes every temporary file that
    // exists now and makes every later creation or removal wait forever, so
    // that none is created after. Never returns the process to normal work.
    static void removeAllAndHold();

private:
    bool create();
    bool fail (const String& what, int errorNumber);
    bool writeBuffer();
    size_t writeLoop (int64 offset, const char* data, size_t numBytes);
    void keepModeOf (const struct stat& replaced);
    bool rename (Replace replace, bool& exists);
    void forget();

    static constexpr size_t bufferBytes = 65536;

    File target;
    std::string folderPath, tempName, targetName;
    int folderFd = -1, fd = -1;
    mode_t newFileMode = 0644;
    HeapBlock<char> buffer;
    size_t buffered = 0;
    int64 bufferStart = 0, position = 0;
    bool placed = false;
    ZelvoLiveTempFiles::Slot* live = nullptr;   // while the temporary exists under its name
    String error;

    JUCE_DECLARE_NON_COPYABLE (ZelvoOutputFile)
};
