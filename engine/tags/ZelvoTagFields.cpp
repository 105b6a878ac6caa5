/*
 * Packs all fields into one byte string, each name directly followed by its value, with an entry
 * per field holding the offset and both lengths. Sorting, erasing and filtering touch only the
 * entries, so the bytes of a dropped field stay in the buffer. The views handed out point into
 * that buffer and may dangle after the next add() or reserve().
 */
#include "engine/tags/ZelvoTagFields.h"

#include <algorithm>

namespace
{
std::string_view utf8 (const TagLib::String& s, std::string& buffer)
{
    buffer = s.to8Bit (true);
    return buffer;
}

TagLib::String fromUtf8 (std::string_view s)
{
    return TagLib::String (std::string (s), TagLib::String::UTF8);
}
} // namespace

void ZelvoTagFields::reserve (size_t values, size_t byteCount)
{
    fields.reserve (fields.size() + values);
    bytes.reserve (bytes.size() + byteCount);
}

void ZelvoTagFields::add (std::string_view name, std::string_view value)
{
    // The entry goes in before the bytes, as its offset is the buffer's size before the append: in
    // an empty buffer, a 6-byte name with a 2-byte value gives {0, 6, 2}, and the next field
    // starts at 8.
    fields.push_back ({ bytes.size(), (uint32_t) name.size(), (uint32_t) value.size() });
    bytes.append (name).append (value);
}

void ZelvoTagFields::add (const TagLib::PropertyMap& map)
{
    std::string name, value;

    for (const auto& [key, values] : map)
    {
        utf8 (key, name);

        for (const auto& v : values)
            add (name, utf8 (v, value));
    }
}

void ZelvoTagFields::sort()
{
    // Stable: the values of one name keep the order they came in.
    std::stable_sort (fields.begin(), fields.end(),
                      [this] (const Entry& a, const Entry& b) { return fieldOf (a).name < fieldOf (b).name; });
}

ZelvoTagFields::Field ZelvoTagFields::fieldOf (const Entry& e) const
{
    const std::string_view all (bytes);
    return { all.substr (e.at, e.nameBytes), all.substr (e.at + e.nameBytes, e.valueBytes) };
}

ZelvoTagFields::Field ZelvoTagFields::operator[] (size_t index) const
{
    return fieldOf (fields[index]);
}

std::vector<std::string_view> ZelvoTagFields::valuesOf (std::string_view name) const
{
    std::vector<std::string_view> values;

    for (const auto& e : fields)
        if (const auto f = fieldOf (e); f.name == name)
            values.push_back (f.value);

    return values;
}

void ZelvoTagFields::erase (std::string_view name)
{
    fields.erase (std::remove_if (fields.begin(), fields.end(), [&] (const Entry& e) { return fieldOf (e).name == name; }),
                  fields.end());
}

void ZelvoTagFields::keepOnly (const std::vector<bool>& keep)
{
    size_t kept = 0;

    // `keep` needs an element for each field. `kept` never passes `i`, so no entry is overwritten
    // before it is read.
    for (size_t i = 0; i < fields.size(); ++i)
        if (keep[i])
            fields[kept++] = fields[i];

    fields.resize (kept);
}

TagLib::PropertyMap ZelvoTagFields::toPropertyMap (size_t begin, size_t end) const
{
    TagLib::PropertyMap map;
    std::string_view lastName;
    TagLib::StringList* values = nullptr;

    for (auto i = begin; i < end; ++i)
    {
        const auto f = (*this)[i];

        // The null test covers a first field with an empty name, which would equal the initial
        // lastName.
        if (values == nullptr || f.name != lastName)
        {
            values = &map[fromUtf8 (f.name)];
            lastName = f.name;
        }

        values->append (fromUtf8 (f.value));
    }

    return map;
}

size_t ZelvoTagFields::batchEnd (size_t begin, size_t values) const
{
    auto end = std::min (fields.size(), begin + values);

    // For names A, B, B, C with begin 0 and values 2, end moves from 2 to 3. With values 0 the
    // result is begin, so a caller's loop would not advance.
    while (end < fields.size() && end > begin && (*this)[end].name == (*this)[end - 1].name)
        ++end;

    return end;
}
