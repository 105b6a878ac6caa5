#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace juce;

// Paths taken as the system takes them. The framework's File reads a name that
// starts with "~" as the home folder, in getChildFile and in what is built on
// it (withFileExtension, getSiblingFile); here such a name is a name like any
// other, and a user's "~" is the shell's business.
//
// Paths are bytes to the system, and not every name is UTF-8 (Latin-1 names from
// older systems). A name's bytes that are no part of a UTF-8 character come into
// a String each as the code point U+DC00 plus the byte (fromNative), which no
// UTF-8 text holds, and go back to the system as that byte (native). The
// framework's own file calls would send them as UTF-8: whatever reaches the
// system from here goes through native().
struct ZelvoPaths
{
    static constexpr juce_wchar firstByteCode = 0xdc80, lastByteCode = 0xdcff;

    static String fromNative (const char* bytes);
    static std::string native (const String& path);
    static std::string native (const File& file)  { return native (file.getFullPathName()); }

    // As the framework's File::exists and File::isDirectory, through native().
    static bool exists (const File& file);
    static bool isDirectory (const File& file);
    // As the framework's File::createDirectory, through native(): the folder and any
    // missing folders above it; a failure gives the system's reason.
    static Result createDirectory (const File& folder);
    // The names in the folder open on `folderFd`, "." and ".." left out, by their
    // bytes; none when it can't be listed. Listed through the descriptor, so that a
    // folder whose path is no UTF-8 is listed all the same.
    static std::optional<std::vector<std::string>> namesIn (int folderFd);
    // Opens the file for reading, or null.
    static std::unique_ptr<InputStream> openInput (const File& file);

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
