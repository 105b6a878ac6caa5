#include "engine/audio/ZelvoWavReader.h"

#include <algorithm>
#include <vector>

namespace
{
// Where the samples of a RIFF WAVE stream lie, and how many of their bits
// count, from its chunk list.
struct DataChunk
{
    int64 sizeFieldAt = -1;      // -1: no data chunk found
    int64 start = 0;
    int64 bytesToEnd = 0;        // the bytes from its start to the end of the file
    bool runsToEnd = false;      // read bytesToEnd rather than its announced size
    int validBits = 0;           // WAVE_FORMAT_EXTENSIBLE's valid bits; 0 where none are given
};

const uint32 placeholders[] = { 0x7ffff000, 0xffffffff, 0 };

bool isPlaceholder (uint32 size)
{
    return std::find (std::begin (placeholders), std::end (placeholders), size) != std::end (placeholders);
}

bool isChunkId (const char* id)
{
    return std::all_of (id, id + 4, [] (char c) { return c >= 0x20 && c < 0x7f; });
}

// Whether whole chunks follow from `at` up to the end of the stream: then the
// data before them is not the last chunk, whatever its size says.
bool chunksFollow (InputStream& in, int64 at, int64 end)
{
    if (at >= end)
        return false;

    while (at + 8 <= end)
    {
        char id[4];
        in.setPosition (at);

        if (in.read (id, 4) != 4 || ! isChunkId (id))
            return false;

        const auto size = (int64) (uint32) in.readInt();
        at += 8 + size + (size & 1);

        // The pad byte of a last chunk of odd size is often left out.
        if (at == end || at == end + 1)
            return true;
    }

    return false;
}

// The source with some 32-bit little-endian fields read as other values.
class PatchedInputStream : public InputStream
{
public:
    struct Patch
    {
        int64 at;
        uint32 value;
    };

    PatchedInputStream (InputStream& s, std::vector<Patch> p) : source (s), patches (std::move (p)) {}
    ~PatchedInputStream() override
    {
        if (ownsSource)
            delete &source;
    }

    void takeOwnershipOfSource()  { ownsSource = true; }

    int64 getTotalLength() override      { return source.getTotalLength(); }
    bool isExhausted() override          { return source.isExhausted(); }
    int64 getPosition() override         { return source.getPosition(); }
    bool setPosition (int64 p) override  { return source.setPosition (p); }

    int read (void* dest, int bytes) override
    {
        const auto from = source.getPosition();
        const auto got = source.read (dest, bytes);

        for (auto& patch : patches)
            for (int i = 0; i < 4; ++i)
                if (const auto at = patch.at + i - from; at >= 0 && at < got)
                    static_cast<char*> (dest)[at] = (char) ((patch.value >> (8 * i)) & 0xff);

        return got;
    }

private:
    InputStream& source;
    const std::vector<Patch> patches;
    bool ownsSource = false;
};

// The valid bits of a format chunk whose header has been read; 0 where it gives none.
int validBitsOf (InputStream& in, uint32 chunkSize)
{
    uint8 format[20];

    if (chunkSize < 40 || in.read (format, sizeof (format)) != (int) sizeof (format)
        || ByteOrder::littleEndianShort (format) != 0xfffe)
        return 0;

    return ByteOrder::littleEndianShort (format + 18);
}

// Reads the chunk headers; the stream's position is put back.
DataChunk findData (InputStream& in)
{
    const auto start = in.getPosition();
    const auto end = in.getTotalLength();
    DataChunk data;
    char header[12];

    if (end < 0 || in.read (header, 12) != 12 || memcmp (header, "RIFF", 4) != 0 || memcmp (header + 8, "WAVE", 4) != 0)
    {
        in.setPosition (start);
        return data;
    }

    const auto riffSize = ByteOrder::littleEndianInt (header + 4);
    const auto riffEnd = isPlaceholder (riffSize) ? end : start + 8 + (int64) riffSize;

    for (auto at = start + 12; at + 8 <= end;)
    {
        char chunkHeader[8];
        in.setPosition (at);

        // An archive entry's length is what its header declares: the data can end
        // long before, and a walk on past it would go 8 bytes at a time.
        if (in.read (chunkHeader, 8) != 8)
            break;

        const auto* id = chunkHeader;
        const auto size = (uint32) ByteOrder::littleEndianInt (chunkHeader + 4);

        if (memcmp (id, "fmt ", 4) == 0)
            data.validBits = validBitsOf (in, size);

        if (memcmp (id, "data", 4) != 0)
        {
            at += 8 + (int64) size + (size & 1);
            continue;
        }

        data.sizeFieldAt = at + 4;
        data.start = at + 8;
        data.bytesToEnd = end - data.start;
        const auto announcedEnd = data.start + (int64) size;
        const bool pastTheEnd = announcedEnd > end && riffEnd <= announcedEnd + (size & 1);
        data.runsToEnd = pastTheEnd || (isPlaceholder (size) && announcedEnd <= end && ! chunksFollow (in, announcedEnd, end));
        break;
    }

    in.setPosition (start);
    return data;
}
} // namespace

namespace
{
// The framework walks chunks up to the RIFF chunk's end and takes the data size
// from its field: both are read as the file has them.
AudioFormatReader* readToTheEnd (InputStream* in, int64 riffSizeAt, const DataChunk& data)
{
    const auto toField = [] (int64 bytes) { return (uint32) jmin ((int64) 0xffffffff, bytes); };
    auto patched = std::make_unique<PatchedInputStream> (*in, std::vector<PatchedInputStream::Patch> {
        { riffSizeAt, toField (in->getTotalLength() - 8) }, { data.sizeFieldAt, toField (data.bytesToEnd) } });
    std::unique_ptr<AudioFormatReader> reader (WavAudioFormat().createReaderFor (patched.get(), false));

    if (reader == nullptr)
        return nullptr;

    patched.release()->takeOwnershipOfSource();   // the reader owns the patched stream, which owns `in`

    // A field holds 4 GiB at most; the frames past it are there all the same.
    if (const auto frameBytes = (int64) reader->numChannels * reader->bitsPerSample / 8; frameBytes > 0)
        reader->lengthInSamples = data.bytesToEnd / frameBytes;

    return reader.release();
}
} // namespace

AudioFormatReader* ZelvoWavReader::create (InputStream* in)
{
    const auto riffSizeAt = in->getPosition() + 4;
    const auto data = findData (*in);
    auto* reader = data.runsToEnd ? readToTheEnd (in, riffSizeAt, data) : WavAudioFormat().createReaderFor (in, false);

    // The framework reads the containers and passes over how many of their bits count.
    if (reader != nullptr && ! reader->usesFloatingPointData && data.validBits > 0
        && data.validBits < (int) reader->bitsPerSample)
        reader->metadataValues.set (validBitsKey, String (data.validBits));

    return reader;
}

unsigned int ZelvoWavReader::validBits (const AudioFormatReader& reader)
{
    return (unsigned int) reader.metadataValues.getValue (validBitsKey, String (reader.bitsPerSample)).getIntValue();
}
