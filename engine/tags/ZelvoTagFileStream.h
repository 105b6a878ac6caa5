#pragma once

#include <taglib/tiostream.h>

#include <string>

// A file for TagLib to rewrite in place, through POSIX calls whose every result is
// checked. TagLib's own file stream ignores failed writes and reports a save as
// done when a full disk cut it short; this one remembers the first failure, so
// the conversion can refuse a file whose samples may have been damaged.
class ZelvoTagFileStream : public TagLib::IOStream
{
public:
    explicit ZelvoTagFileStream (const std::string& path);
    ~ZelvoTagFileStream() override;

    // True once any read, write, seek or truncate went wrong.
    bool hasFailed() const noexcept  { return failed; }

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock (unsigned long length) override;
    void writeBlock (const TagLib::ByteVector& data) override;
    void insert (const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock (unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override  { return false; }
    bool isOpen() const override    { return fd >= 0; }
    void seek (long offset, Position p = Beginning) override;
    long tell() const override      { return position; }
    long length() override;
    void truncate (long length) override;

private:
    bool writeAt (long offset, const char* data, size_t size);
    bool readAt (long offset, char* data, size_t size);
    // Moves the bytes from `from` to the end of the file so that they start at `to`.
    bool moveTail (long from, long to);

    std::string path;
    int fd = -1;
    long position = 0;
    bool failed = false;
};
