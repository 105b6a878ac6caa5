#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Hands a borrowed stream to a reader that insists on owning its input, and notes
// how reads ended. The framework's readers pad a source that ends early with
// silence and report success; these notes are how a conversion tells a cut-off
// file from a quiet one.
class CheckedInputStream : public InputStream
{
public:
    explicit CheckedInputStream (InputStream& source);

    // Forget what was seen so far: a reader scans its header before the samples.
    void resetNotes() noexcept;
    // A read got fewer bytes than asked and the source is used up.
    bool endedShort() const noexcept   { return sawShortRead; }

    int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    int64 getPosition() override;
    bool setPosition (int64 newPosition) override;

private:
    InputStream& source;
    bool sawShortRead = false;

    JUCE_DECLARE_NON_COPYABLE (CheckedInputStream)
};
