/*
 * Turns path bytes into Strings and back, and does the file calls that must reach a file by its
 * exact bytes. A name that isn't valid UTF-8 keeps each stray byte as a code of its own in the
 * String, which native() turns back into that byte; the calls here that take a File go through
 * native() for this reason. Listing a folder gives the raw bytes instead, ready for calls relative
 * to its descriptor.
 */
#include "engine/files/ZelvoPaths.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The length of the UTF-8 character `bytes` starts with, or 0 when they are none:
// the shortest form only, no surrogates, nothing past U+10FFFF.
int utf8Length (const unsigned char* bytes)
{
    const auto b0 = bytes[0];
    // The tests stop at the first byte that doesn't continue the character, and the closing zero
    // is one, so a character cut off by the end of the string is not read past it.
    const auto continues = [bytes] (int i) { return (bytes[i] & 0xc0) == 0x80; };

    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xc2 && b0 <= 0xdf)
        return continues (1) ? 2 : 0;
    if (b0 >= 0xe0 && b0 <= 0xef)
    {
        const auto b1 = bytes[1];
        // After E0 a second byte below A0 would be a longer spelling of a shorter character; after
        // ED one from A0 up would be a surrogate, the range fromNative() uses for stray bytes.
        const bool fits = (b0 == 0xe0 ? b1 >= 0xa0 : true) && (b0 == 0xed ? b1 < 0xa0 : true);
        return fits && continues (1) && continues (2) ? 3 : 0;
    }
    if (b0 >= 0xf0 && b0 <= 0xf4)
    {
        const auto b1 = bytes[1];
        const bool fits = (b0 == 0xf0 ? b1 >= 0x90 : true) && (b0 == 0xf4 ? b1 < 0x90 : true);
        return fits && continues (1) && continues (2) && continues (3) ? 4 : 0;
    }

    return 0;
}

// Reads a file through the bytes of its path; the framework's stream would open
// the UTF-8 of the String.
class NativeFileInputStream : public InputStream
{
public:
    explicit NativeFileInputStream (FILE* f) : file (f)
    {
        struct stat info {};
        length = ::fstat (::fileno (file), &info) == 0 ? (int64) info.st_size : -1;
    }

    ~NativeFileInputStream() override  { std::fclose (file); }

    int64 getTotalLength() override  { return length; }
    bool isExhausted() override      { return position >= length; }
    int64 getPosition() override     { return position; }

    int read (void* destination, int bytes) override
    {
        // A negative count would turn into a huge size_t, so it reads nothing.
        const auto n = std::fread (destination, 1, (size_t) jmax (0, bytes), file);
        position += (int64) n;
        return (int) n;
    }

    bool setPosition (int64 newPosition) override
    {
        if (::fseeko (file, (off_t) newPosition, SEEK_SET) != 0)
            return false;

        position = newPosition;
        return true;
    }

private:
    FILE* const file;
    int64 length = 0, position = 0;
};
} // namespace

String ZelvoPaths::fromNative (const char* bytes)
{
    String path;
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);

    while (*b != 0)
    {
        const auto length = utf8Length (b);

        if (length == 0)
        {
            // A byte E9 that starts no valid character becomes U+DCE9, and native() subtracts DC00
            // to get E9 back. Valid characters can't yield such a code, since utf8Length() refuses
            // encoded surrogates.
            path += String::charToString ((juce_wchar) (0xdc00 + *b));
            ++b;
            continue;
        }

        path += String (CharPointer_UTF8 (reinterpret_cast<const char*> (b)),
                        CharPointer_UTF8 (reinterpret_cast<const char*> (b + length)));
        b += length;
    }

    return path;
}

std::string ZelvoPaths::native (const String& path)
{
    std::string bytes;

    for (auto c : path)
    {
        if (c >= firstByteCode && c <= lastByteCode)
        {
            bytes += (char) (c - 0xdc00);
            continue;
        }

        char utf8[8] = {};
        CharPointer_UTF8 (utf8).write (c);
        bytes += utf8;
    }

    return bytes;
}

bool ZelvoPaths::exists (const File& file)
{
    struct stat info {};
    // stat follows links, so a link whose target is gone counts as not existing.
    return file != File() && ::stat (native (file).c_str(), &info) == 0;
}

bool ZelvoPaths::isDirectory (const File& file)
{
    struct stat info {};
    return file != File() && ::stat (native (file).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

Result ZelvoPaths::createDirectory (const File& folder)
{
    if (isDirectory (folder))
        return Result::ok();

    const auto parent = folder.getParentDirectory();

    // The root is its own parent; without this stop the recursion would never end.
    if (parent == folder)
        return Result::fail ("Cannot create parent directory");

    if (const auto made = createDirectory (parent); made.failed())
        return made;

    if (::mkdir (native (folder).c_str(), 0777) != 0)
        return Result::fail (String (std::strerror (errno)));

    return Result::ok();
}

std::unique_ptr<InputStream> ZelvoPaths::openInput (const File& file)
{
    auto* f = std::fopen (native (file).c_str(), "rbe");

    if (f == nullptr)
        return nullptr;

    return std::make_unique<NativeFileInputStream> (f);
}

std::optional<std::vector<std::string>> ZelvoPaths::namesIn (int folderFd)
{
    // A descriptor of its own: closedir closes it, and the caller's stays open.
    const int listFd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the DIR owns listFd and closedir closes it; on failure it is still ours to close.
    DIR* dir = listFd >= 0 ? ::fdopendir (listFd) : nullptr;

    if (dir == nullptr)
    {
        if (listFd >= 0)
            ::close (listFd);
        return std::nullopt;
    }

    std::vector<std::string> names;

    while (const auto* entry = ::readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (dir);
    return names;
}
