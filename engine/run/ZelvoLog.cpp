/*
 * A thread-local pointer picks where each line goes, so choosing needs no lock.
 */
#include "engine/run/ZelvoLog.h"

namespace
{
thread_local ZelvoLogBlock* capturedLines = nullptr;
} // namespace

void ZelvoLog::write (const String& line)
{
    if (capturedLines != nullptr)
        capturedLines->add (line);
    else
        Logger::writeToLog (line);
}

void ZelvoLog::writeAll (const StringArray& lines)
{
    for (auto& line : lines)
        write (line);
}

ZelvoLogBlock* ZelvoLog::current() noexcept
{
    return capturedLines;
}

ZelvoLog::Capture::Capture (ZelvoLogBlock* into) : previous (capturedLines)
{
    capturedLines = into;
}

ZelvoLog::Capture::~Capture()
{
    // Puts back the outer capture, so nested ones must end in reverse order, on the thread that
    // made them.
    capturedLines = previous;
}
