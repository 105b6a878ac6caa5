#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Writes a new file through plain POSIX calls and checks every one of them.
// The framework's file stream drops the result of its last buffered write (in
// setPosition and flush), so a full disk or the file-size limit met there went
// unseen. Any failure sticks: once one write failed, the file is not trusted.
class PosixFileOutputStream : public OutputStream
{
public:
    // Creates the file, or empties an existing one.
    explicit PosixFileOutputStream (const File& file);
    // Closes without the checks of finish(): the owner removes an unfinished file.
    ~PosixFileOutputStream() override;

    bool openedOk() const noexcept  { return fd >= 0; }

    // Writes out the buffer, compares the file's size on disk with the bytes
    // written, syncs it to the disk when asked, and closes it. False (see
    // getError) when this or any earlier step failed.
    bool finish (bool syncToDisk);
    const String& getError() const noexcept  { return error; }

    void flush() override;
    bool setPosition (int64 newPosition) override;
    int64 getPosition() override  { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool writeBuffer();
    bool writeAll (const char* data, size_t numBytes);
    bool fail (const String& what, int errorNumber = 0);

    static constexpr size_t bufferBytes = 65536;

    int fd = -1;
    HeapBlock<char> buffer;
    size_t buffered = 0;
    int64 position = 0, end = 0;
    String path, error;

    JUCE_DECLARE_NON_COPYABLE (PosixFileOutputStream)
};
