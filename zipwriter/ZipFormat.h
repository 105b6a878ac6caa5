#pragma once

// Every number fixed by the ZIP container or the deflate format, kept in one place so that
// the writer, the encoder and the tests agree on them.

#include <cstdint>

namespace zw {

// ---- ZIP records (all integers little-endian) ----
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kZip64EndRecordSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint64_t kZip64EndRecordCountedSize = kZip64EndRecordSize - 12;  // the size field counts what follows it
constexpr uint32_t kExtraHeaderSize = 4;  // id and data size ahead of every extra field's data

constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kVersionNeeded = 20;
// Entries and end records that carry 64-bit values.
constexpr uint16_t kVersionMadeByZip64 = 0x0B2D;
constexpr uint16_t kVersionNeededZip64 = 45;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// General-purpose flag bits.
constexpr uint16_t kFlagMaximumCompression = 0x0002;
constexpr uint16_t kFlagFastCompression = 0x0004;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8Name = 0x0800;

// Extended timestamp extra field: the local form carries write, access and creation time,
// the central form the write time only; both announce all three.
constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint8_t kTimestampFlags = 7;
constexpr uint32_t kLocalExtraSize = 17;
constexpr uint32_t kCentralExtraSize = 9;

// Windows attribute bits kept in the low byte of the external attributes.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrKeptMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

// Unix mode bits in the upper half of the external attributes.
constexpr uint32_t kUnixRegularFile = 0x80000000;
constexpr uint32_t kUnixDirectory = 0x40000000;
constexpr uint32_t kUnixOwnerRead = 0x01000000;
constexpr uint32_t kUnixOwnerWrite = 0x00800000;
constexpr uint32_t kUnixOwnerExecute = 0x00400000;

constexpr uint32_t kMaxNameBytes = 259;
constexpr uint32_t kIoBufferSize = 16384;

// What the classic records can express. A field at its all-ones value says that the 64-bit
// value is in a ZIP64 record instead, so the largest value a classic field holds itself is one less.
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64Marker16 = 0xFFFF;
constexpr uint64_t kMaxClassicValue = kZip64Marker32 - 1;
constexpr uint64_t kMaxClassicEntries = kZip64Marker16;

// The ZIP64 extended information extra field: in a local header always both sizes, in a
// central record only the values whose classic field holds the marker, in this order.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64LocalExtraSize = kExtraHeaderSize + 2 * 8;
constexpr uint32_t kZip64MaxCentralExtraSize = kExtraHeaderSize + 3 * 8;

// The most a file offset can reach (off_t).
constexpr uint64_t kMaxArchiveBytes = 0x7FFFFFFFFFFFFFFFu;

// ---- Deflate stream (RFC 1951) ----
constexpr unsigned kWindowHalf = 32768;
constexpr unsigned kWindowSize = 2 * kWindowHalf;
constexpr unsigned kWindowMask = kWindowHalf - 1;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDistance = kWindowHalf - kMinLookahead;
constexpr unsigned kTooFar = 4096;

constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kHashMask = kHashSize - 1;
constexpr unsigned kHashShift = 5;

constexpr unsigned kLiteralBufferSize = 32768;
constexpr unsigned kDistanceBufferSize = 32768;
constexpr unsigned kEarlyEndInterval = 4096;
constexpr unsigned kMaxStoredBlock = 0xFFFF;
// A generous bound on how much longer than its input a deflate stream may be: a fixed-code
// literal takes at most 9 bits, every match the encoder takes costs less than its bytes would
// as literals, and block headers add a few bits per block of thousands of bytes. A quarter of
// the input covers all of that with room to spare.
constexpr unsigned kDeflateGrowthShift = 2;

constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxBitLengthBits = 7;
constexpr unsigned kLiterals = 256;
constexpr unsigned kEndBlock = 256;
constexpr unsigned kLengthCodes = 29;
constexpr unsigned kLiteralLengthCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr unsigned kFixedLiteralCodes = kLiteralLengthCodes + 2;        // 288
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kBitLengthCodes = 19;
constexpr unsigned kHeapSize = 2 * kLiteralLengthCodes + 1;  // 573

constexpr unsigned kRepeatPrevious = 16;  // 3..6 copies of the previous length, 2 extra bits
constexpr unsigned kRepeatZero3 = 17;     // 3..10 zeros, 3 extra bits
constexpr unsigned kRepeatZero11 = 18;    // 11..138 zeros, 7 extra bits

constexpr unsigned kStoredBlock = 0;
constexpr unsigned kFixedBlock = 1;
constexpr unsigned kDynamicBlock = 2;

inline constexpr uint8_t kLengthExtraBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint8_t kDistanceExtraBits[kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr uint8_t kBitLengthExtraBits[kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr uint8_t kBitLengthOrder[kBitLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace zw
