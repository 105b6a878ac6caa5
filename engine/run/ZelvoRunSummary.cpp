#include "engine/run/ZelvoRunSummary.h"

void ZelvoRunSummary::add (const ZelvoJobOutcome& outcome)
{
    const bool written = outcome.isConverted();

    // A file without all of its tags is listed in the notice, and counted with what it lists.
    if (outcome.kind == ZelvoJobOutcome::converted && outcome.entryFailures.empty())
        ++converted;
    else
        ++notConverted;

    // An archive's target is its folder, beside the packed archive: the parent holds both.
    if (written && outcome.target != File())
        outputsFolder = commonFolder (outputsFolder, outcome.target.getParentDirectory());

    // A folder with nothing to convert is where the user looked.
    const auto inputFolder = outcome.kind == ZelvoJobOutcome::nothingToConvert ? outcome.input
                                                                                : outcome.input.getParentDirectory();
    inputsFolder = commonFolder (inputsFolder, inputFolder);
}

File ZelvoRunSummary::getFolder() const
{
    return outputsFolder != File() ? outputsFolder : inputsFolder;
}

String ZelvoRunSummary::getCountsText() const
{
    return String (converted) + " converted, " + String (notConverted) + " not converted";
}

File ZelvoRunSummary::commonFolder (const File& a, const File& b)
{
    if (a == File())
        return b;

    auto common = a;

    while (! (b == common || b.isAChildOf (common)))
    {
        const auto parent = common.getParentDirectory();

        if (parent == common)
            break;

        common = parent;
    }

    return common;
}
