#pragma once

// What a ZipWriterPreparedEntry points at: a kind tag, so that a stray pointer is answered with
// ZW_ERR_HANDLE rather than used, and the prepared entry it owns.

#include <cstdint>

namespace zw {
class PreparedEntry;
}

struct ZipWriterPreparedEntryData {
    static constexpr uint32_t kPreparedKind = 3;

    uint32_t kind;
    zw::PreparedEntry* entry;
};
