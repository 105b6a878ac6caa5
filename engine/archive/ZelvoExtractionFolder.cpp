#include "engine/archive/ZelvoExtractionFolder.h"

#include "engine/archive/ZelvoEntryCheck.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/files/ZelvoOutputFile.h"

#include <climits>
#include <limits>
#include <cstdlib>

namespace
{
// The path with every link resolved, or empty when it cannot be resolved
// (a dangling link, a loop, a part that vanished).
String realPath (const File& f)
{
    char* resolved = ::realpath (f.getFullPathName().toRawUTF8(), nullptr);

    if (resolved == nullptr)
        return {};

    auto path = String::fromUTF8 (resolved);
    std::free (resolved);
    return path;
}

bool existsOrIsLink (const File& f)
{
    return f.exists() || f.isSymbolicLink();
}

// The archive writer turns backslashes into slashes, and archives made on some
// systems separate folders with them: a name must not climb with either.
const char* const separators = "/\\";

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

String ZelvoExtractionFolder::readableName (const String& storedName)
{
    const auto* bytes = storedName.toRawUTF8();

    if (CharPointer_UTF8::isValidString (bytes, std::numeric_limits<int>::max()))
        return storedName;

    // Code page 437 from 0x80 on; below it is ASCII.
    static const juce_wchar upperHalf[128] = {
        0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
        0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
        0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
        0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
        0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
        0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0
    };

    String text;

    for (auto* b = reinterpret_cast<const uint8*> (bytes); *b != 0; ++b)
        text += *b < 0x80 ? (juce_wchar) *b : upperHalf[*b - 0x80];

    return text;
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
    const auto made = target.getParentDirectory().createDirectory();
    return made.wasOk() ? made : Result::fail ("can't create " + target.getFullPathName() + ": " + made.getErrorMessage());
}

bool ZelvoExtractionFolder::createSubfolder (const File& subfolder) const
{
    return subfolder.createDirectory().wasOk() && subfolder.isDirectory();
}

ZelvoResult ZelvoExtractionFolder::copy (InputStream& in, const File& target, ZelvoOutputFile::Replace replace,
                                         int64 expectedBytes, const ZelvoTranscoder::SourceDamage& damage,
                                         const std::function<bool()>& shouldStop)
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

    switch (file.commit (replace))
    {
        case ZelvoOutputFile::Commit::placed:       return ZelvoResult::completed();
        case ZelvoOutputFile::Commit::targetExists: return ZelvoResult::targetExists();
        case ZelvoOutputFile::Commit::failed:       break;
    }

    return ZelvoResult::failed (file.getError());
}
