#pragma once

#include <juce_core/juce_core.h>

#include <taglib/tiostream.h>

#include <memory>
#include <string>

using namespace juce;

// Lets TagLib read tags from any juce::InputStream, an archive entry included,
// a block at a time: nothing is copied whole. Read-only: every write is refused.
class ZelvoTagInputStream : public TagLib::IOStream
{
public:
    // `name` only labels the stream in TagLib's messages.
    ZelvoTagInputStream (std::unique_ptr<InputStream> source, const String& name);
    ~ZelvoTagInputStream() override;

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock (unsigned long length) override;
    void writeBlock (const TagLib::ByteVector&) override {}
    void insert (const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock (unsigned long, unsigned long) override {}
    bool readOnly() const override  { return true; }
    bool isOpen() const override    { return source != nullptr; }
    void seek (long offset, Position from) override;
    long tell() const override;
    long length() override;
    void truncate (long) override {}

private:
    std::unique_ptr<InputStream> source;
    std::string label;

    JUCE_DECLARE_NON_COPYABLE (ZelvoTagInputStream)
};
