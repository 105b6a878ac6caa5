#pragma once

#include <taglib/tpropertymap.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The fields of one file's tags as UTF-8 bytes in one buffer. A source may hold
// hundreds of thousands of them, which as TagLib's maps of wide strings take
// over a kilobyte each. They are ordered as a TagLib::PropertyMap orders them,
// by name and then in the order they came, so that the tags written from them
// are those TagLib renders from the map.
class ZelvoTagFields
{
public:
    struct Field
    {
        std::string_view name, value;
    };

    // Adds fields in any order; sort() puts them in order before they are read.
    // `name` as a PropertyMap holds it (upper case); an empty value is kept.
    void add (std::string_view name, std::string_view value);
    void add (const TagLib::PropertyMap& fields);
    void sort();
    // Room for this many more, which a reader knows are coming, so that growing never holds two copies.
    void reserve (size_t values, size_t bytes);

    bool isEmpty() const noexcept  { return fields.empty(); }
    // Values, not names.
    size_t size() const noexcept  { return fields.size(); }
    Field operator[] (size_t index) const;

    // The values of one name, in order.
    std::vector<std::string_view> valuesOf (std::string_view name) const;
    void erase (std::string_view name);
    // Keeps the fields whose index `keep` marks, in order.
    void keepOnly (const std::vector<bool>& keep);

    // Fields [begin, end) as TagLib holds them; the whole set for end = size().
    TagLib::PropertyMap toPropertyMap (size_t begin, size_t end) const;
    TagLib::PropertyMap toPropertyMap() const  { return toPropertyMap (0, size()); }

    // Where the fields of a batch of about `values` end, after `begin`: never
    // within one name, whose values make one frame or map entry.
    size_t batchEnd (size_t begin, size_t values) const;

private:
    struct Entry
    {
        size_t at;
        uint32_t nameBytes, valueBytes;
    };

    Field fieldOf (const Entry& e) const;

    std::string bytes;
    std::vector<Entry> fields;
};
