/*
 * One mutex guards the held lines and the flag that ends the holding.
 */
#include "engine/run/ZelvoLogBlock.h"

void ZelvoLogBlock::add (const String& line)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (released)
        Logger::writeToLog (line);
    else
        held.add (line);
}

void ZelvoLogBlock::release()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (released)
        return;

    // Written under the lock, so a line another thread adds meanwhile lands after these.
    for (auto& line : held)
        Logger::writeToLog (line);

    held.clear();
    released = true;
}

StringArray ZelvoLogBlock::takeHeld()
{
    const std::lock_guard<std::mutex> lock (mutex);
    StringArray lines;
    lines.swapWith (held);
    return lines;
}
