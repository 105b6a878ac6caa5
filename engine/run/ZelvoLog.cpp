#include "engine/run/ZelvoLog.h"

namespace
{
thread_local StringArray* capturedLines = nullptr;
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
        Logger::writeToLog (line);
}

ZelvoLog::Capture::Capture (StringArray& into) : previous (capturedLines)
{
    capturedLines = &into;
}

ZelvoLog::Capture::~Capture()
{
    capturedLines = previous;
}
