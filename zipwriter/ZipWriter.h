#pragma once

// Writes a new ZIP archive from disk files, one entry at a time. Entries whose names end in
// an archive suffix (.Z .zip .zoo .arc .lzh .arj .gz .tgz, any case) are stored; all others are
// deflated at the highest level. No exceptions are thrown and nothing is shown to the user:
// every function answers with a result code.
//
// Calling order: one ZipWriterCreate, any number of ZipWriterAddFile or
// ZipWriterAddFileStoppable, one ZipWriterClose.
// A writer belongs to the one thread that uses it; it takes no locks, and distinct writers
// share nothing. The archive is complete only after ZipWriterClose returned ZW_OK.
//
// Limits: the classic ZIP records hold 32-bit sizes and offsets and a 16-bit entry count, so
// an archive never exceeds 4 GiB - 1 bytes (central directory included) or 65535 entries.

#include <cstdint>

using ZipWriterResult = uint32_t;

constexpr ZipWriterResult ZW_OK = 0x00000000;          // success
constexpr ZipWriterResult ZW_ERR_OPEN = 0x00000200;    // the source cannot be opened, queried or read
constexpr ZipWriterResult ZW_ERR_WRITE = 0x00000400;   // the archive cannot be written, compression
                                                       // failed, or a format limit would be passed
constexpr ZipWriterResult ZW_ERR_ARGS = 0x00010000;    // no handle, or an empty entry name
constexpr ZipWriterResult ZW_ERR_FAILED = 0x00040000;  // refused: an earlier write failure broke the archive
constexpr ZipWriterResult ZW_ERR_HANDLE = 0x00080000;  // the handle is not a writer handle
constexpr ZipWriterResult ZW_ERR_STOPPED = 0x00100000; // the caller's stop callback abandoned the add

// Asked by ZipWriterAddFileStoppable before each block it reads from the source (at most
// 64 KiB); nonzero abandons the add. Called on the thread that called the add, with the
// context given there.
using ZipWriterStopFn = int (*)(void* context);

struct ZipWriterHandleData;
using ZipWriterHandle = ZipWriterHandleData*;

// Creates archivePath (replacing any regular file of that name) and returns a writer for it.
// Result: the handle, or null when the file cannot be created, the path names something other
// than a regular file (a FIFO or device is refused at once, never waited on), or memory is short.
// On failure no file handle stays open.
ZipWriterHandle ZipWriterCreate(const char* archivePath);

// Adds the bytes of the regular file sourcePath as an entry named nameInArchive. The name is
// taken byte for byte (UTF-8 on this platform), cut to 259 bytes, with every backslash turned
// into a slash; names holding valid UTF-8 beyond ASCII are marked as UTF-8.
// Result:
//   ZW_OK          the entry is complete and recorded for the central directory;
//   ZW_ERR_ARGS    no handle or an empty name; nothing written;
//   ZW_ERR_HANDLE  not a writer handle; nothing written;
//   ZW_ERR_FAILED  an earlier write failure is set; nothing written;
//   ZW_ERR_OPEN    the source cannot be opened or queried, is not a regular file (a FIFO,
//                  socket or device is refused at once, never waited on) or is the archive
//                  itself (nothing written), or a read of it failed (the entry is removed
//                  again); the archive stays as it was;
//   ZW_ERR_WRITE   either a limit would be passed (a source of 4 GiB or more, an archive past
//                  4 GiB, a 65536th entry): the archive stays as it was and later adds may
//                  proceed; or the archive could not be written or compression failed: the
//                  archive is broken, later adds answer ZW_ERR_FAILED and close writes nothing.
ZipWriterResult ZipWriterAddFile(ZipWriterHandle handle, const char* nameInArchive, const char* sourcePath);

// As ZipWriterAddFile, but stop (when not null) is asked before each block read from the
// source, so that a caller can abandon a long add within one block.
// Result: as ZipWriterAddFile, and
//   ZW_ERR_STOPPED stop answered nonzero: the entry is removed again, the archive is byte for
//                  byte as before the add, and later adds may proceed. (If removing the entry
//                  fails, the answer is ZW_ERR_WRITE with the archive broken, as above.)
ZipWriterResult ZipWriterAddFileStoppable(ZipWriterHandle handle, const char* nameInArchive, const char* sourcePath,
                                          ZipWriterStopFn stop, void* context);

// Writes the central directory and end record, closes the archive and frees the writer.
// Result: ZW_OK when the archive is complete; ZW_ERR_WRITE when something could not be
// written now or earlier (nothing further is written then). ZW_ERR_ARGS / ZW_ERR_HANDLE for
// no handle or a foreign one, in which case nothing is freed. Otherwise the handle is invalid
// afterwards, whatever the result.
ZipWriterResult ZipWriterClose(ZipWriterHandle handle);
