#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

using namespace juce;

namespace fixtures
{
// One entry of a test archive. The name is taken byte for byte, so names a
// well-behaved writer refuses ("../x", "/abs") can be written.
struct TestEntry
{
    enum Method { stored, deflated, brokenDeflate };   // brokenDeflate: the data does not inflate

    std::string name;
    MemoryBlock data;
    Method method = deflated;
    // What the headers say, when not the truth: the size of the data once
    // unpacked, and where the directory says the entry's local header is.
    int64 declaredSize = -1;
    int64 localHeaderAt = -1;
    // Data the test packed itself, stored as it stands under this method number
    // and these general-purpose flags.
    int packedMethod = -1;
    MemoryBlock packed;
    int flags = 0;
};

TestEntry entry (const std::string& name, const String& text, TestEntry::Method method = TestEntry::deflated);
TestEntry packedEntry (const std::string& name, const MemoryBlock& data, int method, const MemoryBlock& packed, int flags = 0);
TestEntry entryFromFile (const std::string& name, const File& source);

// Writes a ZIP archive with these entries in this order, by hand: local headers,
// central directory, end record.
void writeZip (const File& archive, const std::vector<TestEntry>& entries);

// An archive as an independent reader (Python's zipfile, every CRC checked) sees
// it: one "name sha256-of-data" line per entry, in directory order, or nothing
// when the reader refuses it.
StringArray zipListing (const File& archive);
String sha256Of (const File& file);
} // namespace fixtures
