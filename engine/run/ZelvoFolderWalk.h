#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// The inputs a given folder holds: every file a run takes (see ZelvoInputJob::hasInputExtension)
// in it and in its sub-folders, walked depth first in byte order of the names, a sub-folder
// where its name sorts. Names that begin with a dot are passed over, and so are links to
// folders, which could lead out of the folder or round in a circle. A link to a file is taken
// like the file; a link that leads nowhere is not. A folder that cannot be read holds nothing.
class ZelvoFolderWalk
{
public:
    static Array<File> inputsIn (const File& folder);

private:
    static void walk (const std::string& folder, Array<File>& inputs);
};
