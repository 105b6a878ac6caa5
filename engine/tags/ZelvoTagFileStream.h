#pragma once

#include <juce_core/juce_core.h>
#include <taglib/tiostream.h>

#include <limits>

class ZelvoOutputFile;

// An output file for TagLib to rewrite in place, through the output file's own
// checked reads and writes. TagLib's own file stream ignores failed writes and
// reports a save as done when a full disk cut it short; this one remembers the
// first failure, and whether any byte reached the file before it, so that a
// failed save that changed the file is never taken for one that left it alone.
class ZelvoTagFileStream : public TagLib::IOStream
{
public:
    // The file stays the caller's and must outlive the stream.
    explicit ZelvoTagFileStream (ZelvoOutputFile& file);

    // True once any read, write, seek or truncate went wrong.
    bool hasFailed() const noexcept  { return failed; }
    // True once any byte was written or the length changed, even by a write that failed.
    bool hasChangedFile() const noexcept  { return changed; }
    // The output file's reason for the first failure, naming the target.
    const juce::String& getError() const;

    // After a failure of writes that all went past `length` (an append), cuts
    // the file back to it and forgets the failure: the file is as it was. False
    // when anything before `length` changed or the cut fails.
    bool takeBackAppend (long length);

    // Moves everything from `from` to the end so that it starts at `to`: the
    // file grows or shrinks by the difference, and what lies between is the
    // caller's to write. Memory stays that of one block.
    void moveTail (long from, long to);

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock (unsigned long length) override;
    void writeBlock (const TagLib::ByteVector& data) override;
    void insert (const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock (unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override  { return false; }
    bool isOpen() const override;
    void seek (long offset, Position p = Beginning) override;
    long tell() const override      { return position; }
    long length() override;
    void truncate (long length) override;

private:
    bool writeAt (long offset, const char* data, size_t size);
    // Moves the bytes from `from` to the end of the file so that they start at `to`.
    bool moveBytes (long from, long to);

    ZelvoOutputFile& file;
    long position = 0;
    long lowestChange = std::numeric_limits<long>::max();   // the first offset any write or cut reached
    bool failed = false, changed = false;
};
