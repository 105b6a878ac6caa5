#pragma once

// What a ZipWriterHandle points at: a kind tag, so that a stray pointer is answered with
// ZW_ERR_HANDLE rather than used, and the writer it owns.

#include <cstdint>

namespace zw {
class ZipArchiveWriter;
}

struct ZipWriterHandleData {
    static constexpr uint32_t kWriterKind = 2;

    uint32_t kind;
    zw::ZipArchiveWriter* writer;
};
