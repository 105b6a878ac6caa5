/*
 * Turns a caller's name into the bounded form an entry records, and picks the compression method
 * from its suffix. make judges the encoding on the full name, then cuts it, and last of all
 * converts the separators. method reads the resulting bytes, so a suffix lost in the cut no longer
 * counts.
 */
#include "zipwriter/EntryName.h"

#include <cstring>

namespace zw {

namespace {

// Names ending in one of these hold compressed data already and are stored as they are.
constexpr const char* kStoredSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

uint8_t asciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

bool equalsIgnoringCase(const char* a, uint32_t length, const char* b)
{
    if (std::strlen(b) != length)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (asciiLower(static_cast<uint8_t>(a[i])) != asciiLower(static_cast<uint8_t>(b[i])))
            return false;
    }
    return true;
}

// Length of the UTF-8 sequence starting at s (at most length bytes available), 0 if invalid.
uint32_t utf8SequenceLength(const uint8_t* s, uint32_t length)
{
    const uint8_t c = s[0];
    uint32_t need;
    uint32_t minimum;
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass 0x10FFFF, so
    // none of them is accepted.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (need > length)
        return 0;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, need is 3 and the mask 0x0F,
    // so the value goes 0x2, 0x82, 0x20AC.
    uint32_t codePoint = c & (0x7F >> need);
    for (uint32_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and UTF-16 surrogates.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return need;
}

bool isValidUtf8(const uint8_t* s, uint32_t length)
{
    for (uint32_t i = 0; i < length;) {
        const uint32_t n = utf8SequenceLength(s + i, length - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

}  // namespace

bool EntryName::make(const char* name, EntryName& out)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    const size_t fullLength = std::strlen(name);
    const auto* raw = reinterpret_cast<const uint8_t*>(name);
    uint32_t kept = fullLength > kMaxNameBytes ? kMaxNameBytes : static_cast<uint32_t>(fullLength);
    bool beyondAscii = false;
    for (size_t i = 0; i < fullLength && !beyondAscii; ++i)
        beyondAscii = raw[i] > 0x7F;

    // A pure ASCII name leaves this false and needs no mark. Bytes that are not valid UTF-8 are
    // kept but not marked either.
    const bool validUtf8 = beyondAscii && isValidUtf8(raw, static_cast<uint32_t>(fullLength));
    // Cutting a UTF-8 name must not split a character.
    while (validUtf8 && kept < fullLength && (raw[kept] & 0xC0) == 0x80)
        --kept;

    std::memcpy(out.bytes, name, kept);
    out.bytes[kept] = '\0';
    out.length = kept;
    out.utf8 = validUtf8;
    // In valid UTF-8 the bytes of a multi-byte character are all above 0x7F, so this cannot alter
    // part of one.
    for (uint32_t i = 0; i < kept; ++i) {
        if (out.bytes[i] == '\\')
            out.bytes[i] = '/';
    }
    return true;
}

uint16_t EntryName::method() const
{
    const char* dot = nullptr;
    // The last dot wins, so "a.tar.gz" is judged by ".gz". A dot in a folder counts too:
    // "v1.zip/readme" gives ".zip/readme", which matches no suffix and is deflated.
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] == '.')
            dot = bytes + i;
    }
    if (dot == nullptr)
        return kMethodDeflated;
    const auto suffixLength = static_cast<uint32_t>(bytes + length - dot);
    for (const char* suffix : kStoredSuffixes) {
        if (equalsIgnoringCase(dot, suffixLength, suffix))
            return kMethodStored;
    }
    return kMethodDeflated;
}

}  // namespace zw
