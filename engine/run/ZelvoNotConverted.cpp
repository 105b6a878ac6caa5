#include "engine/run/ZelvoNotConverted.h"

#include "engine/run/ZelvoStatusText.h"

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
