#include "engine/archive/ZelvoExtractionFolder.h"

#include "engine/archive/ZelvoEntryCheck.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/files/ZelvoOutputFile.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The path with every link resolved, or empty when it cannot be resolved
// (a dangling link, a loop, a part that vanished).
String realPath (const File& f)
{
    char* resolved = ::realpath (ZelvoPaths::native (f).c_str(), nullptr);

    if (resolved == nullptr)
        return {};

    auto path = ZelvoPaths::fromNative (resolved);
    std::free (resolved);
    return path;
}

bool existsOrIsLink (const File& f)
{
    struct stat info {};
    return ::lstat (ZelvoPaths::native (f).c_str(), &info) == 0;
}

// The archive writer turns backslashes into slashes, and archives made on some
// systems separate folders with them: a name must not climb with either.
const char* const separators = "/\\";

// The folders in the folder open on `fd`, by their names' bytes; none when it
// holds anything else or can't be listed.
std::optional<std::vector<std::string>> foldersAloneIn (int fd)
{
    auto names = ZelvoPaths::namesIn (fd);

    if (! names.has_value())
        return std::nullopt;

    for (auto& name : *names)
    {
        struct stat info {};

        if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (info.st_mode))
            return std::nullopt;
    }

    return names;
}

// Calls `step` with a descriptor of each folder in the folder open on `fd`, and
// its name; false when there is anything else, or a step answers false.
template <typename Step>
bool eachFolderAloneIn (int fd, Step step)
{
    const auto folders = foldersAloneIn (fd);

    if (! folders.has_value())
        return false;

    for (auto& name : *folders)
    {
        const int sub = ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool done = sub >= 0 && step (sub, name);

        if (sub >= 0)
            ::close (sub);

        if (! done)
            return false;
    }

    return true;
}

bool holdsFoldersAlone (int fd)
{
    return eachFolderAloneIn (fd, [] (int sub, const std::string&) { return holdsFoldersAlone (sub); });
}

// Deepest first; a folder that gained an entry meanwhile stays, as rmdir leaves it.
bool removeFoldersIn (int fd)
{
    return eachFolderAloneIn (fd, [fd] (int sub, const std::string& name)
    {
        return removeFoldersIn (sub) && ::unlinkat (fd, name.c_str(), AT_REMOVEDIR) == 0;
    });
}

bool hasParentPart (const String& entryName)
{
    return StringArray::fromTokens (entryName, separators, {}).contains ("..");
}

bool isAbsolute (const String& entryName)
{
    return String (separators).containsChar (entryName[0]);
}
} // namespace

ZelvoExtractionFolder::ZelvoExtractionFolder (const File& archive)
    : folder (ZelvoPaths::withExtension (archive, {}))
{
}

ZelvoExtractionFolder::EntryKind ZelvoExtractionFolder::kindOf (const String& entryName)
{
    if (entryName.endsWithChar ('/'))
        return EntryKind::folder;

    const auto lower = entryName.toLowerCase();

    if (lower.endsWith ("wav"))   return EntryKind::wav;
    if (lower.endsWith ("flac"))  return EntryKind::flac;
    if (lower.endsWith ("ogg"))   return EntryKind::ogg;

    return EntryKind::other;
}

bool ZelvoExtractionFolder::namesNoFile (const String& entryName)
{
    const auto fileName = entryName.fromLastOccurrenceOf ("/", false, false);
    return kindOf (entryName) != EntryKind::folder && (fileName.isEmpty() || fileName == ".");
}

bool ZelvoExtractionFolder::fitsPathLimits (const String& entryName) const
{
    // Room for the longer ending a converted name gets.
    const size_t endingGrowth = 1;
    const auto pathBytes = folder.getFullPathName().getNumBytesAsUTF8() + 1 + entryName.getNumBytesAsUTF8() + endingGrowth;

    if (pathBytes >= PATH_MAX)
        return false;

    for (auto& part : StringArray::fromTokens (entryName, separators, {}))
        if (part.getNumBytesAsUTF8() + endingGrowth > NAME_MAX)
            return false;

    return true;
}

StreamConversion ZelvoExtractionFolder::conversionFor (EntryKind kind) noexcept
{
    switch (kind)
    {
        case EntryKind::flac: return StreamConversion::flacToWav;
        case EntryKind::ogg:  return StreamConversion::oggToWav;
        default:              return StreamConversion::wavToTarget;
    }
}

String ZelvoExtractionFolder::relativeTarget (const String& entryName, EntryKind kind, const String& encodeFormat)
{
    if (! isAudio (kind))
        return entryName;

    // Only the file name is cut: the folders of the archive stay as they are.
    const auto fileNameStart = entryName.lastIndexOfChar ('/') + 1;
    const auto folders = entryName.substring (0, fileNameStart);
    const auto fileName = entryName.substring (fileNameStart);
    const String ending = kind == EntryKind::wav ? ".wav" : kind == EntryKind::flac ? ".flac" : ".ogg";
    const String extension = kind == EntryKind::wav ? encodeFormat : "wav";

    return folders + fileName.upToFirstOccurrenceOf (ending, false, true) + "." + extension;
}

ZelvoExtractionFolder::Placement ZelvoExtractionFolder::place (const String& entryName, const String& encodeFormat) const
{
    Placement p;
    p.kind = kindOf (entryName);

    // Checked on the name itself, before the framework folds ".." away.
    if (isAbsolute (entryName) || hasParentPart (entryName))
        return p;

    p.target = File (folder.getFullPathName() + "/" + relativeTarget (entryName, p.kind, encodeFormat));
    // A prefix, not the framework's isAChildOf, which recurses once per folder.
    p.inside = p.target.getFullPathName().startsWith (folder.getFullPathName() + "/") && staysInside (p.target);
    return p;
}

bool ZelvoExtractionFolder::staysInside (const File& target) const
{
    // Only parts that exist can be links; the ones still to be created are
    // plain folders made by us.
    auto existing = target;

    // A path the framework can't shorten (its parent is itself) ends the walk up.
    for (auto parent = existing.getParentDirectory(); existing != folder && ! existsOrIsLink (existing) && parent != existing;
         parent = existing.getParentDirectory())
        existing = parent;

    if (existing == folder && ! existsOrIsLink (folder))
        return true;

    const auto root = realPath (folder);
    const auto resolved = realPath (existing);

    if (root.isEmpty() || resolved.isEmpty())
        return false;

    return resolved == root || resolved.startsWith (root + "/");
}

Result ZelvoExtractionFolder::prepareFor (const File& target) const
{
    const auto made = ZelvoPaths::createDirectory (target.getParentDirectory());
    return made.wasOk() ? made : Result::fail ("can't create " + target.getFullPathName() + ": " + made.getErrorMessage());
}

void ZelvoExtractionFolder::removeIfFoldersAlone() const
{
    const int parent = ::open (ZelvoPaths::native (folder.getParentDirectory()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (parent < 0)
        return;

    const auto name = ZelvoPaths::native (folder.getFileName());
    const int own = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    // Looked at whole before anything goes: a folder holding a file keeps its empty ones too.
    if (own >= 0 && holdsFoldersAlone (own) && removeFoldersIn (own))
        ::unlinkat (parent, name.c_str(), AT_REMOVEDIR);

    if (own >= 0)
        ::close (own);

    ::close (parent);
}

bool ZelvoExtractionFolder::createSubfolder (const File& subfolder) const
{
    return ZelvoPaths::createDirectory (subfolder).wasOk() && ZelvoPaths::isDirectory (subfolder);
}

ZelvoResult ZelvoExtractionFolder::copy (InputStream& in, const File& target, ZelvoOutputFile::Replace replace,
                                         int64 expectedBytes, const ZelvoTranscoder::SourceDamage& damage,
                                         const std::function<bool()>& shouldStop, ZelvoFolderSyncs* folderSyncs)
{
    ZelvoOutputFile file (target);

    if (! file.isOpen())
        return ZelvoResult::failed (file.getError());

    const int blockBytes = 65536;
    HeapBlock<char> block (blockBytes);
    int64 copied = 0;
    bool writeFailed = false;   // the reason shows when the file is committed

    for (;;)
    {
        if (shouldStop && shouldStop())
            return ZelvoResult::stopped();   // the part goes with `file`

        const auto got = in.read (block.get(), blockBytes);

        if (got <= 0)
            break;

        if (! file.write (block.get(), (size_t) got))
        {
            writeFailed = true;
            break;
        }

        copied += got;
    }

    // The framework's entry streams end quietly on damaged data.
    if (! writeFailed && expectedBytes >= 0 && copied > expectedBytes)
        return ZelvoResult::failed (ZelvoEntryCheck::longerThanDeclared (expectedBytes));

    if (! writeFailed && expectedBytes >= 0 && copied < expectedBytes)
        return ZelvoResult::failed ("the entry holds " + String (copied) + " of its " + String (expectedBytes) + " bytes");

    if (! writeFailed && damage)
        if (const auto why = damage(); why.isNotEmpty())
            return ZelvoResult::failed (why);

    switch (file.commit (replace, folderSyncs))
    {
        case ZelvoOutputFile::Commit::placed:       return ZelvoResult::completed();
        case ZelvoOutputFile::Commit::targetExists: return ZelvoResult::targetExists();
        case ZelvoOutputFile::Commit::failed:       break;
    }

    return ZelvoResult::failed (file.getError());
}
