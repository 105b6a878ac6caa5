/*
 * Collects convertible files by recursing through a folder and appending to one shared array, so
 * the result is in visiting order. Each level lists and closes its directory before going deeper,
 * so depth costs no open descriptors.
 */
#include "engine/run/ZelvoFolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/run/ZelvoInputJob.h"

namespace
{
// Every name in the folder but "." and "..", sorted by their bytes (std::string compares
// as unsigned char).
std::vector<std::string> sortedNames (const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir (folder.c_str());

    if (dir == nullptr)
        return names;

    while (const auto* entry = ::readdir (dir))
        names.emplace_back (entry->d_name);

    ::closedir (dir);
    // readdir promises no order; sorting makes repeated runs take the files in the same sequence.
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

Array<File> ZelvoFolderWalk::inputsIn (const File& folder)
{
    Array<File> inputs;
    walk (folder.getFullPathName().toStdString(), inputs);
    return inputs;
}

void ZelvoFolderWalk::walk (const std::string& folder, Array<File>& inputs)
{
    for (const auto& name : sortedNames (folder))
    {
        // Hidden names, and "." and ".." with them.
        if (name.front() == '.')
            continue;

        // The root folder already ends in a slash: "/" and "a.wav" give "/a.wav", not "//a.wav".
        const auto path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat own {};
        struct stat target {};

        // lstat describes the entry itself, stat what it leads to; stat fails on a dangling link,
        // which drops it.
        if (::lstat (path.c_str(), &own) != 0 || ::stat (path.c_str(), &target) != 0)
            continue;

        if (S_ISDIR (target.st_mode))
        {
            if (! S_ISLNK (own.st_mode))
                walk (path, inputs);

            continue;
        }

        const File file (String::fromUTF8 (path.c_str()));

        // Only the name is tested, so a FIFO called a.wav is added too; ZelvoInputJob::convert()
        // later skips it as not a regular file.
        if (ZelvoInputJob::hasInputExtension (file))
            inputs.add (file);
    }
}
