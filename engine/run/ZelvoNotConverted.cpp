#include "engine/run/ZelvoNotConverted.h"

#include "engine/run/ZelvoStatusText.h"

namespace
{
// "1:42", or "1:02:03" past an hour; whole seconds, cut down.
String duration (int64 frames, double sampleRate)
{
    const auto seconds = sampleRate > 0.0 ? (int64) ((double) frames / sampleRate) : 0;
    const auto twoDigits = [] (int64 n) { return String (n).paddedLeft ('0', 2); };

    if (seconds < 3600)
        return String (seconds / 60) + ":" + twoDigits (seconds % 60);

    return String (seconds / 3600) + ":" + twoDigits (seconds / 60 % 60) + ":" + twoDigits (seconds % 60);
}
} // namespace

void ZelvoNotConverted::add (const ZelvoJobOutcome& outcome)
{
    const auto name = ZelvoStatusText::printable (outcome.input.getFileName());
    const auto printable = [] (const String& s) { return ZelvoStatusText::printable (s); };

    // An archive's entries tell its story better than its summary does.
    for (auto& failure : outcome.entryFailures)
        lines.add (name + ": " + printable (failure.entry) + ": " + printable (failure.reason));

    if (outcome.packingNote.isNotEmpty())
        lines.add (name + ": " + printable (outcome.packingNote));

    if (outcome.kind == ZelvoJobOutcome::converted || ! outcome.entryFailures.empty())
        return;

    if (outcome.kind == ZelvoJobOutcome::targetExists)
        return;   // the user said No or Cancel

    // The reason names the folder already.
    if (outcome.kind == ZelvoJobOutcome::nothingToConvert)
        return lines.add (printable (outcome.reason));

    // A stop is the user's own doing; only a shorter file that now looks whole is news.
    if (outcome.kind == ZelvoJobOutcome::stopped)
    {
        if (outcome.keptPart)
            lines.add (name + ": stopped after " + duration (outcome.stoppedAt.frames, outcome.stoppedAt.sampleRate)
                       + " of " + duration (outcome.stoppedAt.length, outcome.stoppedAt.sampleRate)
                       + "; the file holds that part");

        return;
    }

    lines.add (name + ": " + printable (outcome.reason));
}

String ZelvoNotConverted::getText() const
{
    auto shown = lines;

    if (shown.size() > maxLines)
    {
        shown.removeRange (maxLines, shown.size());
        shown.add ("and " + String (lines.size() - maxLines) + " more");
    }

    return shown.joinIntoString ("\n");
}
