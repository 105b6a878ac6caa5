#pragma once

// Writes a new ZIP archive from disk files, one entry at a time. Entries whose names end in
// an archive suffix (.Z .zip .zoo .arc .lzh .arj .gz .tgz, any case) are stored; all others are
// deflated at the highest level. No exceptions are thrown and nothing is shown to the user:
// every function answers with a result code.
//
// Calling order: one ZipWriterCreate or ZipWriterCreateOnDescriptor, any number of ZipWriterAddFile,
// ZipWriterAddFileStoppable, ZipWriterAddPrepared or ZipWriterAddPreparedAs, one ZipWriterClose.
// A writer belongs to the one thread that uses it; it takes no locks, and distinct writers
// share nothing. The archive is complete only after ZipWriterClose returned ZW_OK.
//
// Entries may be compressed ahead, on any threads, with ZipWriterPrepareEntry, and appended in
// the order the caller chooses with ZipWriterAddPrepared: the archive is then byte for byte the
// one ZipWriterAddFile would have written from the same sources.
//
// Limits: the classic ZIP records hold 32-bit sizes and offsets and a 16-bit entry count, the
// all-ones value of each meaning "see the ZIP64 records". An archive that passes them (more
// than 65535 entries, an entry of 4 GiB - 1 bytes or more, a local header or the central
// directory starting at 4 GiB - 1 or later, a central directory of that size) gets the ZIP64
// records for what passes, and only then; readers without ZIP64 support cannot read it. Every
// other archive keeps the classic form. An entry's sizes are given ZIP64 room in its local
// header before its data is written, so a deflated source of 3.2 GiB or more gets that room
// even when its data turns out smaller: deflate may lengthen data it cannot shrink.

#include <cstdint>

using ZipWriterResult = uint32_t;

constexpr ZipWriterResult ZW_OK = 0x00000000;          // success
constexpr ZipWriterResult ZW_ERR_OPEN = 0x00000200;    // the source cannot be opened, queried or read
constexpr ZipWriterResult ZW_ERR_WRITE = 0x00000400;   // the archive cannot be written, compression
                                                       // failed, or the entry cannot be recorded
constexpr ZipWriterResult ZW_ERR_ARGS = 0x00010000;    // no handle or entry, or an empty entry name
constexpr ZipWriterResult ZW_ERR_FAILED = 0x00040000;  // refused: an earlier write failure broke the archive
constexpr ZipWriterResult ZW_ERR_HANDLE = 0x00080000;  // the handle is not a writer (or prepared entry) handle
constexpr ZipWriterResult ZW_ERR_STOPPED = 0x00100000; // the caller's stop callback abandoned the add

// Asked by ZipWriterAddFileStoppable and ZipWriterPrepareEntry before each block they read
// from the source (at most 64 KiB); nonzero abandons the add or prepare. Called on the thread
// that called it, with the context given there.
using ZipWriterStopFn = int (*)(void* context);

struct ZipWriterHandleData;
using ZipWriterHandle = ZipWriterHandleData*;

struct ZipWriterPreparedEntryData;
using ZipWriterPreparedEntry = ZipWriterPreparedEntryData*;

// Creates archivePath (replacing any regular file of that name) and returns a writer for it.
// Result: the handle, or null when the file cannot be created, the path names something other
// than a regular file (a FIFO or device is refused at once, never waited on), or memory is short.
// On failure no file handle stays open.
ZipWriterHandle ZipWriterCreate(const char* archivePath);

// Returns a writer for the regular file open for writing on descriptor, for a caller that
// created the file itself and keeps it open (to sync it, rename it or remove it when the
// archive is done). The writer works on a duplicate of the descriptor: it empties the file,
// writes it from its start, takes no lock, and closes only its duplicate in ZipWriterClose,
// which then reports whether every write reached the file system. The caller's descriptor
// stays open and the caller's; the caller must not write to the file while the writer lives.
// Result: the handle, or null when the descriptor is not open for writing (or open for
// appending), is not a regular file, cannot be duplicated or emptied, or memory is short.
// On failure the caller's descriptor stays open and no duplicate stays open; the file may
// have been emptied.
ZipWriterHandle ZipWriterCreateOnDescriptor(int descriptor);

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
//   ZW_ERR_WRITE   either the entry cannot be recorded: memory is short, the archive would pass
//                  what a file can hold, or the source grew while it was read past what its
//                  local header has room for (see Limits): the archive stays as it was and
//                  later adds may proceed; or the archive could not be written or compression
//                  failed: the archive is broken, later adds answer ZW_ERR_FAILED and close
//                  writes nothing.
ZipWriterResult ZipWriterAddFile(ZipWriterHandle handle, const char* nameInArchive, const char* sourcePath);

// As ZipWriterAddFile, but stop (when not null) is asked before each block read from the
// source, so that a caller can abandon a long add within one block.
// Result: as ZipWriterAddFile, and
//   ZW_ERR_STOPPED stop answered nonzero: the entry is removed again, the archive is byte for
//                  byte as before the add, and later adds may proceed. (If removing the entry
//                  fails, the answer is ZW_ERR_WRITE with the archive broken, as above.)
ZipWriterResult ZipWriterAddFileStoppable(ZipWriterHandle handle, const char* nameInArchive, const char* sourcePath,
                                          ZipWriterStopFn stop, void* context);

// Reads and compresses the regular file sourcePath as ZipWriterAddFileStoppable would for an
// entry named nameInArchive (the same name handling, method, timestamps, attributes and CRC,
// the source's size and times taken when it is opened), without any archive. Up to 4 MiB of
// compressed data is kept in memory, the rest in a temporary file in spillDirectory (null: $TMPDIR,
// else /tmp) that has no name, or loses it at once, so that nothing is ever left behind.
// stop (when not null) is asked before each block read from the source.
// Callable on any thread, several at once: prepared entries share nothing.
// Result, with *out set only for ZW_OK (to an entry to hand to ZipWriterAddPrepared and then
// to ZipWriterFreePreparedEntry):
//   ZW_OK          the entry is ready;
//   ZW_ERR_ARGS    out is null, or no or an empty name;
//   ZW_ERR_OPEN    the source cannot be opened or queried, is not a regular file (refused at
//                  once, never waited on), or a read of it failed;
//   ZW_ERR_STOPPED stop answered nonzero;
//   ZW_ERR_WRITE   memory is short, the temporary file cannot be created or written,
//                  compression failed, or the source grew while it was read past what its
//                  local header has room for (see Limits).
// On any failure nothing is left: no memory, no file.
ZipWriterResult ZipWriterPrepareEntry(const char* nameInArchive, const char* sourcePath, const char* spillDirectory,
                                      ZipWriterStopFn stop, void* context, ZipWriterPreparedEntry* out);

// Appends a prepared entry to the archive, exactly as ZipWriterAddFile would have written it
// from the same source. The entry stays the caller's, unchanged, and may be added again.
// Uses the writer's thread; the entry must not be in use on another thread meanwhile.
// Result:
//   ZW_OK          the entry is complete and recorded for the central directory;
//   ZW_ERR_ARGS    no handle or no entry; nothing written;
//   ZW_ERR_HANDLE  not a writer handle, or not a prepared entry; nothing written;
//   ZW_ERR_FAILED  an earlier write failure is set; nothing written;
//   ZW_ERR_OPEN    the entry was prepared from the archive itself; nothing written;
//   ZW_ERR_WRITE   either memory is short or the archive would pass what a file can hold:
//                  nothing written, later adds may proceed; or the archive could not be
//                  written or the temporary file could not be read back: the archive is
//                  broken, later adds answer ZW_ERR_FAILED and close writes nothing.
ZipWriterResult ZipWriterAddPrepared(ZipWriterHandle handle, ZipWriterPreparedEntry entry);

// As ZipWriterAddPrepared, but the entry is recorded under nameInArchive (taken as
// ZipWriterAddFile takes a name) in place of the name it was prepared with, so that a caller
// can choose the name once the entries before it are in: the archive is byte for byte the one
// ZipWriterAddFile would have written from the same source under that name.
// Result: as ZipWriterAddPrepared, and
//   ZW_ERR_ARGS    also for no or an empty name, or one whose suffix chooses another method
//                  (stored or deflated) than the prepared name did; nothing written.
ZipWriterResult ZipWriterAddPreparedAs(ZipWriterHandle handle, ZipWriterPreparedEntry entry, const char* nameInArchive);

// Frees a prepared entry, its temporary file included. Null and foreign pointers are ignored.
// The entry is invalid afterwards. Any thread, once no other thread uses the entry.
void ZipWriterFreePreparedEntry(ZipWriterPreparedEntry entry);

// Writes the central directory and end records, closes the archive and frees the writer.
// Result: ZW_OK when the archive is complete; ZW_ERR_WRITE when something could not be
// written now or earlier (nothing further is written then). ZW_ERR_ARGS / ZW_ERR_HANDLE for
// no handle or a foreign one, in which case nothing is freed. Otherwise the handle is invalid
// afterwards, whatever the result.
ZipWriterResult ZipWriterClose(ZipWriterHandle handle);
