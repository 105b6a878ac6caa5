#pragma once

// An entry's name as the archive records it, and the method its suffix chooses.

#include <cstdint>

#include "zipwriter/ZipFormat.h"

namespace zw {

struct EntryName {
    char bytes[kMaxNameBytes + 1];
    uint32_t length;
    bool utf8;

    // Takes name byte for byte, cut to kMaxNameBytes without splitting a UTF-8 character,
    // backslashes turned into slashes. False (out untouched) for a null or empty name.
    static bool make(const char* name, EntryName& out);
    // Stored for names ending in a suffix of data compressed already, else deflated.
    uint16_t method() const;
};

}  // namespace zw
