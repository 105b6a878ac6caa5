#include "engine/tags/ZelvoCommentReader.h"

#include <taglib/xiphcomment.h>

#include <algorithm>

namespace
{
const unsigned int lengthBytes = 4;

// Reads forward through a range of the stream a window at a time, never past
// the range unless asked to: what follows a comment block may be large.
class ForwardReader
{
public:
    ForwardReader (TagLib::IOStream& s, long offset, unsigned int length) : stream (s), next (offset), end (offset + (long) length) {}

    TagLib::ByteVector take (unsigned int bytes)
    {
        if (window.size() - at < bytes)
        {
            stream.seek (next);
            const auto more = stream.readBlock (std::max (bytes, (unsigned int) std::min ((long) windowBytes, end - next)));
            next += (long) more.size();
            window = window.mid (at) + more;
            at = 0;
        }

        const auto taken = window.mid (at, bytes);
        at += taken.size();
        return taken;
    }

private:
    static constexpr unsigned int windowBytes = 1 << 20;

    TagLib::IOStream& stream;
    long next;
    const long end;
    TagLib::ByteVector window;
    unsigned int at = 0;
};

// Entries given to TagLib at once: few enough that their objects stay small.
const unsigned int batchEntries = 4096;

void addBatch (TagLib::ByteVector& entries, unsigned int count, ZelvoTagFields& fields)
{
    if (count == 0)
        return;

    const auto emptyVendor = TagLib::ByteVector::fromUInt (0, false);
    fields.add (TagLib::Ogg::XiphComment (emptyVendor + TagLib::ByteVector::fromUInt (count, false) + entries).properties());
    entries.clear();
}
} // namespace

void ZelvoCommentReader::read (TagLib::IOStream& stream, long offset, unsigned int length, ZelvoTagFields& fields)
{
    // The vendor's length and string, the number of entries, then each entry's
    // length and bytes: TagLib reads nothing of a comment whose count can't fit,
    // and stops at the first entry that runs past the end.
    const unsigned int minimumBytes = 2 * lengthBytes;

    if (length < minimumBytes)
        return;

    ForwardReader reader (stream, offset, length);
    const auto vendorBytes = reader.take (lengthBytes).toUInt (false);

    if (vendorBytes > length - 2 * lengthBytes)
        return;

    reader.take (vendorBytes);
    const auto count = reader.take (lengthBytes).toUInt (false);
    auto left = length - 2 * lengthBytes - vendorBytes;

    if (count > (length - minimumBytes) / lengthBytes)
        return;

    fields.reserve (count, left);
    TagLib::ByteVector entries;
    unsigned int inBatch = 0;

    for (unsigned int i = 0; i < count && left >= lengthBytes; ++i)
    {
        const auto head = reader.take (lengthBytes);
        const auto entryBytes = head.toUInt (false);
        left -= lengthBytes;

        if (entryBytes > left)
            break;

        entries.append (head + reader.take (entryBytes));
        left -= entryBytes;

        if (++inBatch == batchEntries)
        {
            addBatch (entries, inBatch, fields);
            inBatch = 0;
        }
    }

    addBatch (entries, inBatch, fields);
}
