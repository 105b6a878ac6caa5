/*
 * Writes ZIP archives byte by byte, so that tests can have entries with odd names, false sizes or
 * offsets and data that does not unpack, and reads archives back with tools other than the
 * program. The entry functions fill in a TestEntry, and writeZip() turns a list of them into local
 * headers, directory and end record. zipListing() and sha256Of() both give hashes as lowercase
 * hex, so an extracted or packed file can be compared with a listing line.
 */
#include "ZipFixtures.h"

#include <juce_cryptography/juce_cryptography.h>

#include "TestFixtures.h"

namespace fixtures
{
namespace
{
uint32 crc32 (const MemoryBlock& data)
{
    uint32 crc = 0xffffffff;

    for (size_t i = 0; i < data.getSize(); ++i)
    {
        // Without the cast, a byte from 0x80 up could be sign-extended and flip the upper bits of
        // the sum too.
        crc ^= (uint8) data[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }

    return ~crc;
}

MemoryBlock rawDeflate (const MemoryBlock& data)
{
    MemoryOutputStream compressed;

    {
        // ZIP entries hold bare deflate data, without a zlib or gzip wrapper. The inner scope
        // matters: destroying the stream writes out the rest of the compressed data before the
        // block is taken.
        GZIPCompressorOutputStream z (compressed, 9, GZIPCompressorOutputStream::windowBitsRaw);
        z.write (data.getData(), data.getSize());
    }

    return compressed.getMemoryBlock();
}

void put16 (MemoryOutputStream& out, int v)    { out.writeShort ((short) v); }
void put32 (MemoryOutputStream& out, uint32 v) { out.writeInt ((int) v); }
} // namespace

TestEntry entry (const std::string& name, const String& text, TestEntry::Method method)
{
    // The byte count leaves out the terminating null, so "abc" makes an entry of 3 bytes.
    return { name, MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), method };
}

// Keeps both forms: the CRC and the default size come from data, while packed is what lands in the
// archive.
TestEntry packedEntry (const std::string& name, const MemoryBlock& data, int method, const MemoryBlock& packed, int flags)
{
    TestEntry e { name, data };
    e.packedMethod = method;
    e.packed = packed;
    e.flags = flags;
    return e;
}

TestEntry entryFromFile (const std::string& name, const File& source)
{
    MemoryBlock data;
    source.loadFileAsData (data);
    return { name, data, TestEntry::deflated };
}

void writeZip (const File& archive, const std::vector<TestEntry>& entries)
{
    MemoryOutputStream out, directory;

    for (auto& e : entries)
    {
        // A packedMethod of 0 or more overrides method. Broken entries are still labelled 8,
        // deflate, so a reader tries to inflate them.
        const auto method = e.packedMethod >= 0 ? e.packedMethod : e.method == TestEntry::stored ? 0 : 8;
        const auto packed = e.packedMethod >= 0                  ? e.packed
                          : e.method == TestEntry::stored        ? e.data
                          : e.method == TestEntry::deflated      ? rawDeflate (e.data)
                                                                 : MemoryBlock ("\xff\xff\xff\xff garbage", 13);
        const auto crc = crc32 (e.data);
        // Taken before the local header is written, so the position is where this entry starts.
        const auto offset = (uint32) (e.localHeaderAt >= 0 ? e.localHeaderAt : out.getPosition());
        const auto size = (uint32) (e.declaredSize >= 0 ? e.declaredSize : (int64) e.data.getSize());

        // The run of fields that local header and directory record share, in the same order, so a
        // false size appears in both.
        auto common = [&] (MemoryOutputStream& s)
        {
            put16 (s, 20); put16 (s, e.flags); put16 (s, method);
            // The date packs years since 1980, month and day: (0 << 9) + (1 << 5) + 1 is 0x21.
            put16 (s, 0); put16 (s, 0x21);   // 1980-01-01 00:00
            put32 (s, crc); put32 (s, (uint32) packed.getSize()); put32 (s, size);
            put16 (s, (int) e.name.size()); put16 (s, 0);
        };

        put32 (out, 0x04034b50);
        common (out);
        out.write (e.name.data(), e.name.size());
        out.write (packed.getData(), packed.getSize());

        put32 (directory, 0x02014b50);
        put16 (directory, 20);
        common (directory);
        put16 (directory, 0); put16 (directory, 0); put16 (directory, 0);
        put32 (directory, 0); put32 (directory, offset);
        directory.write (e.name.data(), e.name.size());
    }

    // Must be read before the directory is appended, as the end record points to its first byte.
    const auto directoryStart = (uint32) out.getPosition();
    out << directory.getMemoryBlock();
    put32 (out, 0x06054b50);
    put16 (out, 0); put16 (out, 0);
    put16 (out, (int) entries.size()); put16 (out, (int) entries.size());
    put32 (out, (uint32) directory.getDataSize()); put32 (out, directoryStart);
    put16 (out, 0);

    archive.replaceWithData (out.getData(), out.getDataSize());
}

StringArray zipListing (const File& archive)
{
    const String script = "import hashlib, sys, zipfile\n"
                          "z = zipfile.ZipFile (sys.argv[1])\n"
                          "assert z.testzip () is None\n"
                          "for i in z.infolist ():\n"
                          "    print (i.filename, hashlib.sha256 (z.read (i)).hexdigest ())\n";
    String output;

    // A bad CRC trips the assert, Python exits with an error and run() returns false. An archive
    // without entries also gives an empty list.
    if (! run ({ "python3", "-c", script, archive.getFullPathName() }, &output))
        return {};

    return StringArray::fromLines (output.trimEnd());
}

String sha256Of (const File& file)
{
    return SHA256 (file).toHexString();
}
} // namespace fixtures
