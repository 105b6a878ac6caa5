#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Hands a borrowed stream to a writer that insists on owning its output, and
// remembers any failed write or seek. Some writers ignore their stream's errors
// (the Ogg writer does), and the final header rewrite happens in the writer's
// destructor, where no error can be returned: the flag outlives the writer.
class CheckedOutputStream : public OutputStream
{
public:
    CheckedOutputStream (OutputStream& target, bool& failedFlag);

    void flush() override;
    bool setPosition (int64 newPosition) override;
    int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

private:
    bool note (bool ok);

    OutputStream& target;
    bool& failed;

    JUCE_DECLARE_NON_COPYABLE (CheckedOutputStream)
};
