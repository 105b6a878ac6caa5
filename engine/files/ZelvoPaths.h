#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// Paths taken as the system takes them. The framework's File reads a name that
// starts with "~" as the home folder, in getChildFile and in what is built on
// it (withFileExtension, getSiblingFile); here such a name is a name like any
// other, and a user's "~" is the shell's business.
struct ZelvoPaths
{
    // A path as a person or a script wrote it: an absolute one as it is, any
    // other against the working folder.
    static File fromArgument (const File& workingFolder, const String& path)
    {
        if (path.startsWithChar ('/'))
            return File (path);

        // "./" first: the framework takes anything starting with "~" as absolute.
        return workingFolder.getChildFile ("./" + path);
    }

    // The file beside `file` named like it with another extension ("flac",
    // ".flac"), or none when `extension` is empty.
    static File withExtension (const File& file, const String& extension)
    {
        // From the last dot on, as the framework's withFileExtension does: ".zip" has
        // an empty stem (getFileNameWithoutExtension would keep the whole name).
        const auto name = file.getFileName();
        const auto lastDot = name.lastIndexOfChar ('.');
        const auto stem = lastDot >= 0 ? name.substring (0, lastDot) : name;
        const auto dot = extension.isEmpty() || extension.startsWithChar ('.') ? "" : ".";
        return File (file.getParentDirectory().getFullPathName().trimCharactersAtEnd ("/") + "/" + stem + dot + extension);
    }
};
