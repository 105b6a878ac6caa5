#pragma once

#include <juce_core/juce_core.h>

#include "engine/audio/ZelvoTranscoder.h"

using namespace juce;

// The folder beside a dropped archive that receives its entries, and the rules
// for where each entry lands in it. Nothing it writes ever leaves the folder,
// whatever an entry's name says.
class ZelvoExtractionFolder
{
public:
    enum class EntryKind { wav, flac, ogg, folder, other };

    // Where one entry goes. `target` is meaningful only when `inside` holds.
    struct Placement
    {
        EntryKind kind = EntryKind::other;
        File target;
        bool inside = false;
    };

    // album.zip gives the folder album beside it.
    explicit ZelvoExtractionFolder (const File& archive);

    const File& getFolder() const noexcept  { return folder; }

    // Decided on the name's ending, case ignored; no dot is needed before it.
    static EntryKind kindOf (const String& entryName);
    // The path relative to the folder: audio names are cut at the first
    // occurrence of their ending in the file name and get the new one.
    static String relativeTarget (const String& entryName, EntryKind kind, const String& encodeFormat);
    // True when the conversion of this kind is one the transcoder runs.
    static bool isAudio (EntryKind kind) noexcept  { return kind == EntryKind::wav || kind == EntryKind::flac || kind == EntryKind::ogg; }
    static StreamConversion conversionFor (EntryKind kind) noexcept;
    // A file entry named "", "." or "dir/." names the folder it stands in.
    static bool namesNoFile (const String& entryName);

    // Whether a file of this name fits the system's limits on a path and on each
    // name in it. Names beyond them can't be written, and walking their folders
    // one by one would cost time in the square of their depth.
    bool fitsPathLimits (const String& entryName) const;

    Placement place (const String& entryName, const String& encodeFormat) const;

    // Creates the folders a target needs, the extraction folder included; a
    // failure names the target and the system's reason.
    Result prepareFor (const File& target) const;
    bool createSubfolder (const File& subfolder) const;
    // Removes the folder when it holds folders alone, at any depth: those made for
    // entries that then failed hold nothing worth keeping. Anything else in it, or
    // anything that can't be read, keeps it whole.
    void removeIfFoldersAlone() const;

    // Writes the whole stream to the target through a ZelvoOutputFile, so an
    // existing target is replaced only by a complete copy, and only when
    // `replace` allows (else the result is targetExists). `expectedBytes`
    // (negative: unknown) catches an entry whose data ends early; `damage`,
    // when given, is asked before the copy is committed. `shouldStop` is asked
    // before each block; a stopped copy leaves nothing. The folder's sync goes
    // to `folderSyncs` when given (see ZelvoOutputFile::commit).
    static ZelvoResult copy (InputStream& in, const File& target, ZelvoOutputFile::Replace replace, int64 expectedBytes,
                             const ZelvoTranscoder::SourceDamage& damage = {},
                             const std::function<bool()>& shouldStop = {}, ZelvoFolderSyncs* folderSyncs = nullptr);

private:
    bool staysInside (const File& target) const;

    File folder;
};
