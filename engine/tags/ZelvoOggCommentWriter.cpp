/*
 * Replaces the comment packet of an Ogg Vorbis stream in place, leaving its first page and the
 * content of its audio as they are. readHeaders() must succeed first: it records where the header
 * pages begin and end, and keeps the setup packet that write() puts back after the new comment.
 * write() fixes the whole page layout from sizes alone, moves the audio to its new place and then
 * fills the pages, with Lacing giving the segment lengths and CommentBytes the matching bytes in
 * step. When the number of header pages changes, renumberPages() corrects the pages behind them.
 */
#include "engine/tags/ZelvoOggCommentWriter.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/tags/ZelvoTagFileStream.h"

namespace
{
using Pictures = ZelvoOggCommentWriter::Pictures;

// Ogg pages (RFC 3533): a 27-byte header, a table of up to 255 segment
// lengths, and the segments; a packet ends with a segment shorter than 255.
const unsigned int pageHeaderBytes = 27;
const unsigned int maxSegments = 255;
const unsigned int fullSegment = 255;
// Byte offsets in a page header. The sequence number and the checksum, four bytes each, lie side
// by side, so renumberPages() can store both with one write of 8 bytes.
const unsigned int sequenceAt = 18, checksumAt = 22, segmentCountAt = 26;
const uint8_t continuedPacket = 0x01, firstPage = 0x02;
// The granule position of a page on which no packet ends; header packets end at 0.
const uint64_t noPacketEnds = ~(uint64_t) 0;

const TagLib::ByteVector commentType ("\x03vorbis", 7);
const TagLib::ByteVector setupType ("\x05vorbis", 7);
const TagLib::ByteVector framingBit (1, '\x01');
const TagLib::ByteVector pictureField ("METADATA_BLOCK_PICTURE=");

struct Page
{
    uint8_t flags = 0;
    uint32_t serial = 0, sequence = 0;
    TagLib::ByteVector segments;
    size_t bodyBytes = 0;

    long size() const noexcept  { return (long) (pageHeaderBytes + segments.size() + bodyBytes); }
};

// Leaves the stream at the first byte of the body, which readHeaders() reads next without a seek.
// The body itself is not checked to be there.
std::optional<Page> readPage (ZelvoTagFileStream& stream, long at)
{
    stream.seek (at);
    const auto header = stream.readBlock (pageHeaderBytes);

    if (header.size() != pageHeaderBytes || ! header.startsWith ("OggS") || header[4] != 0)
        return std::nullopt;

    Page page { (uint8_t) header[5], header.toUInt (14, false), header.toUInt (sequenceAt, false),
                stream.readBlock ((uint8_t) header[segmentCountAt]), 0 };

    if (page.segments.size() != (uint8_t) header[segmentCountAt])
        return std::nullopt;

    // Segments of 255, 255 and 40 bytes make a body of 550, and a page of 27 + 3 + 550 = 580
    // bytes.
    for (const auto length : page.segments)
        page.bodyBytes += (uint8_t) length;

    return page;
}

// Stores the checksum in the header. It covers the header and the body, so both must be final by
// now; a later change to either needs another call.
void setChecksum (TagLib::ByteVector& header, TagLib::ByteVector& body)
{
    ogg_page page { reinterpret_cast<unsigned char*> (header.data()), (long) header.size(),
                    reinterpret_cast<unsigned char*> (body.data()), (long) body.size() };
    ogg_page_checksum_set (&page);
}

// Each started group of three bytes becomes four characters: 3 bytes give 4, and 4 bytes give 8.
size_t base64Bytes (size_t bytes)  { return (bytes + 2) / 3 * 4; }

// The bytes of the comment packet in order, made as they are taken: the
// pictures are read and base64-coded a block at a time.
class CommentBytes
{
public:
    // Keeps plain pointers to the pictures, which must outlive this object. The source is used
    // only for pictures that lie in it, and may be null when none does.
    CommentBytes (const TagLib::ByteVector& head, const Pictures& pictures, TagLib::IOStream* s) : source (s)
    {
        pieces.push_back ({ head, nullptr, {} });

        for (const auto& p : pictures)
        {
            auto lead = p->flacLead();
            const auto coded = base64Bytes (lead.size() + p->dataSize());
            // An entry's length goes ahead of its code, so it is worked out, not measured: 142 raw
            // bytes code to 192 characters, and with the 23 of the field name the length is 215.
            pieces.push_back ({ TagLib::ByteVector::fromUInt ((unsigned int) (pictureField.size() + coded), false) + pictureField,
                                nullptr, {} });
            pieces.push_back ({ {}, p.get(), std::move (lead) });
        }

        pieces.push_back ({ framingBit, nullptr, {} });

        // Must match what take() hands out to the byte, as the page layout is fixed from it before
        // anything is coded.
        for (const auto& piece : pieces)
            total += piece.picture == nullptr ? piece.bytes.size() : base64Bytes (piece.lead.size() + piece.picture->dataSize());
    }

    size_t size() const noexcept  { return total; }
    bool sourceRead() const noexcept  { return ! sourceFailed; }

    // The next `count` bytes, fewer only at the end.
    TagLib::ByteVector take (size_t count)
    {
        TagLib::ByteVector bytes;

        while (bytes.size() < count && index < pieces.size())
        {
            auto& piece = pieces[index];

            // The coded block is used up but the picture is not: the next block takes its place in
            // the piece.
            if (at == piece.bytes.size() && piece.picture != nullptr && rawDone < rawSize (piece))
                codeNextBlock (piece);

            const auto n = std::min (count - bytes.size(), (size_t) piece.bytes.size() - at);
            bytes.append (piece.bytes.mid ((unsigned int) at, (unsigned int) n));
            at += n;

            // For a picture, an empty buffer alone does not end the piece; its raw bytes must all
            // have been coded too.
            if (at == piece.bytes.size() && (piece.picture == nullptr || rawDone == rawSize (piece)))
            {
                ++index;
                at = rawDone = 0;
            }
        }

        return bytes;
    }

private:
    struct Piece
    {
        TagLib::ByteVector bytes;              // or, for a picture, the block of it coded last
        const ZelvoPicture* picture = nullptr;
        TagLib::ByteVector lead;               // a picture's block ahead of its bytes
    };

    static size_t rawSize (const Piece& p)  { return p.lead.size() + p.picture->dataSize(); }

    // Whole groups of three bytes code without padding: the blocks' codes joined are the code of all.
    void codeNextBlock (Piece& piece)
    {
        // 49152 raw bytes make 65536 characters. The size must stay a multiple of three, or
        // padding would land in the middle of the code.
        const size_t blockBytes = 3 * 16384;
        const auto wanted = std::min (blockBytes, rawSize (piece) - rawDone);
        auto raw = piece.lead.mid ((unsigned int) std::min (rawDone, (size_t) piece.lead.size()), (unsigned int) wanted);

        // The block runs on from the lead into the picture. With a lead of 42 bytes, the first
        // block takes all of it and 49110 picture bytes; the second starts at picture offset 49152
        // + 0 - 42 = 49110.
        if (raw.size() < wanted)
            raw.append (pictureBytes (*piece.picture, rawDone + raw.size() - piece.lead.size(), wanted - raw.size()));

        piece.bytes = raw.toBase64();
        rawDone += wanted;
        at = 0;
    }

    TagLib::ByteVector pictureBytes (const ZelvoPicture& p, size_t offset, size_t count)
    {
        if (! p.isInSource())
            return p.data.mid ((unsigned int) offset, (unsigned int) count);

        source->seek (p.sourceOffset + (long) offset);
        auto bytes = source->readBlock ((unsigned long) count);

        if (bytes.size() != count)
        {
            // Zeros stand in for the bytes not read, so the packet keeps its planned size and the
            // pages still add up; write() reports the failure at its end through sourceRead().
            sourceFailed = true;
            bytes.resize ((unsigned int) count, '\0');
        }

        return bytes;
    }

    TagLib::IOStream* source;
    std::vector<Piece> pieces;
    // The current piece, the bytes of its buffer already taken, and the raw bytes of its picture
    // already coded.
    size_t total = 0, index = 0, at = 0, rawDone = 0;
    bool sourceFailed = false;
};

// The segment lengths of packets of these sizes, one after the other.
class Lacing
{
public:
    explicit Lacing (std::vector<size_t> sizes) : packetSizes (std::move (sizes))
    {
        // 600 bytes take 255, 255 and 90. An exact multiple needs a closing 0 to end its packet:
        // 510 bytes take 255, 255 and 0, again three.
        for (const auto size : packetSizes)
            count += size / fullSegment + 1;
    }

    size_t size() const noexcept  { return count; }

    // Taken in order.
    uint8_t next()
    {
        const auto size = packetSizes[packet];
        const auto length = (uint8_t) std::min<size_t> (fullSegment, size - done);
        done += length;

        if (length < fullSegment)
        {
            ++packet;
            done = 0;
        }

        return length;
    }

private:
    std::vector<size_t> packetSizes;
    size_t count = 0, packet = 0, done = 0;
};
} // namespace

ZelvoOggCommentWriter::ZelvoOggCommentWriter (ZelvoTagFileStream& target) : stream (target) {}

bool ZelvoOggCommentWriter::readHeaders()
{
    const auto first = readPage (stream, 0);

    // The identification header alone on the first page.
    if (! first || (first->flags & firstPage) == 0 || first->segments.isEmpty()
        || (uint8_t) first->segments[first->segments.size() - 1] == fullSegment)
        return false;

    // A short segment ahead of the last one means that a second packet begins on this page.
    for (unsigned int i = 0; i + 1 < first->segments.size(); ++i)
        if ((uint8_t) first->segments[i] != fullSegment)
            return false;

    serial = first->serial;
    firstSequence = first->sequence;
    headerStart = first->size();
    TagLib::ByteVector packet;
    std::vector<TagLib::ByteVector> packets;

    for (auto at = headerStart; packets.size() < 2;)
    {
        const auto page = readPage (stream, at);

        // Pages of another logical stream between the headers are refused, since write() lays out
        // an unbroken run of pages with one serial.
        if (! page || page->serial != serial)
            return false;

        const auto body = stream.readBlock ((unsigned long) page->bodyBytes);

        if (body.size() != page->bodyBytes)
            return false;

        size_t offset = 0;

        for (const auto length : page->segments)
        {
            // Audio on the page where the setup header ends.
            if (packets.size() == 2)
                return false;

            // The packet is kept across pages: one that ends on a full segment goes on with the
            // next page's first.
            packet.append (body.mid ((unsigned int) offset, (uint8_t) length));
            offset += (uint8_t) length;

            if ((uint8_t) length < fullSegment)
                packets.push_back (std::exchange (packet, TagLib::ByteVector()));
        }

        ++headerPages;
        at += page->size();
        audioStart = at;
    }

    if (! packets[0].startsWith (commentType) || ! packets[1].startsWith (setupType))
        return false;

    oldComment = packets[0].mid (commentType.size());
    // Kept with its type bytes, because write() copies the packet back whole.
    setup = packets[1];
    return true;
}

// The fields are a comment's body without packet type or framing bit, which are added here. The
// first two tests return before the stream is changed; a later false may come after pages were
// written.
bool ZelvoOggCommentWriter::write (const TagLib::ByteVector& fields, const Pictures& pictures, TagLib::IOStream* source)
{
    const size_t lengthBytes = 4;

    if (fields.size() < 2 * lengthBytes)
        return false;

    const auto countAt = (unsigned int) lengthBytes + fields.toUInt (0, false);

    // The sum can wrap at 32 bits: a vendor length of 0xffffffff gives a countAt of 3, which the
    // first test catches.
    if (countAt < lengthBytes || fields.size() < countAt + lengthBytes)
        return false;

    const auto count = fields.toUInt (countAt, false) + (unsigned int) pictures.size();
    CommentBytes comment (commentType + fields.mid (0, countAt) + TagLib::ByteVector::fromUInt (count, false) + fields.mid (countAt + (unsigned int) lengthBytes),
                          pictures, source);
    Lacing lacing ({ comment.size(), setup.size() });
    // A comment of 70000 bytes and a setup of 4000 take 275 + 16 = 291 segments, hence 2 pages and
    // 2 * 27 + 291 + 74000 = 74345 bytes.
    const auto pages = (int64_t) ((lacing.size() + maxSegments - 1) / maxSegments);
    const auto headerBytes = (long) (pages * pageHeaderBytes + lacing.size() + comment.size() + setup.size());

    // The audio moves before any page is written, as longer headers would otherwise overwrite its
    // start.
    stream.moveTail (audioStart, headerStart + headerBytes);
    stream.seek (headerStart);
    size_t setupDone = 0;
    bool packetOpen = false;

    for (int64_t page = 0; page < pages && ! stream.hasFailed(); ++page)
    {
        TagLib::ByteVector segments;
        size_t bodyBytes = 0;
        bool packetEnds = false;

        // Every page but the last is filled with 255 segments, so the page number tells how many
        // were taken before it.
        for (size_t i = 0; i < maxSegments && segments.size() + (size_t) page * maxSegments < lacing.size(); ++i)
        {
            const auto length = lacing.next();
            segments.append ((char) length);
            bodyBytes += length;
            packetEnds = packetEnds || length < fullSegment;
        }

        // What the comment cannot fill comes from the setup packet, so the two may share a page.
        // In the example of 70000 and 4000 bytes, the first page holds 65025 comment bytes, the
        // second the other 4975 and the whole setup.
        auto body = comment.take (bodyBytes);
        const auto fromSetup = bodyBytes - body.size();
        body.append (setup.mid ((unsigned int) setupDone, (unsigned int) fromSetup));
        setupDone += fromSetup;

        auto header = TagLib::ByteVector ("OggS") + TagLib::ByteVector (1, '\0') + TagLib::ByteVector (1, (char) (packetOpen ? continuedPacket : 0))
                    + TagLib::ByteVector::fromLongLong ((long long) (packetEnds ? 0 : noPacketEnds), false)
                    + TagLib::ByteVector::fromUInt (serial, false)
                    + TagLib::ByteVector::fromUInt (firstSequence + 1 + (uint32_t) page, false)
                    + TagLib::ByteVector (4, '\0') + TagLib::ByteVector (1, (char) segments.size()) + segments;
        setChecksum (header, body);
        stream.writeBlock (header);
        stream.writeBlock (body);
        // A full last segment means that the packet goes on, and the next page must say so in its
        // flags. There is a last segment, since the page count is the segment count divided by 255
        // and rounded up.
        packetOpen = (uint8_t) segments[segments.size() - 1] == fullSegment;
    }

    // With an unchanged page count the audio pages keep their numbers and checksums, and need no
    // rewriting.
    if (! stream.hasFailed() && pages != headerPages && ! renumberPages (headerStart + headerBytes, pages - headerPages))
        return false;

    return ! stream.hasFailed() && comment.sourceRead();
}

bool ZelvoOggCommentWriter::renumberPages (long from, int64_t added)
{
    const auto end = stream.length();

    for (auto at = from; at < end && ! stream.hasFailed();)
    {
        const auto page = readPage (stream, at);

        if (! page)
            return false;

        stream.seek (at);
        // Read again in full with its segment table, because the checksum covers these bytes as
        // well as the body.
        auto header = stream.readBlock ((unsigned long) (pageHeaderBytes + page->segments.size()));
        auto body = stream.readBlock ((unsigned long) page->bodyBytes);
        // The difference may be negative: when one header page fewer is needed, page 5 becomes
        // page 4.
        const auto sequence = TagLib::ByteVector::fromUInt ((uint32_t) (page->sequence + added), false);
        const auto noChecksum = TagLib::ByteVector (4, '\0');

        for (unsigned int i = 0; i < 4; ++i)
        {
            header[sequenceAt + i] = sequence[i];
            header[checksumAt + i] = noChecksum[i];
        }

        setChecksum (header, body);
        stream.seek (at + (long) sequenceAt);
        // Only the number and the checksum differ, so the page keeps its size and its body is not
        // written again.
        stream.writeBlock (header.mid (sequenceAt, 8));
        at += page->size();
    }

    return true;
}
