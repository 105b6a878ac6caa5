/*
 * Builds, stores, reads back and compares PCM audio, and sets up the folders, settings and limits
 * a conversion test needs. Samples travel as a Pcm: noise() or tone() makes one, writeWav() stores
 * it, and readWav() or decodeFlac() brings a result back for expectSameSamples(). The WAV code
 * works on bytes directly, through putLE() and getLE(), so that a mistake in the framework's own
 * WAV code cannot cancel itself out. TempFolder and FileSizeLimit undo their effect when
 * destroyed, so their scope decides how long it lasts.
 */
#include <gtest/gtest.h>

#include "TestFixtures.h"

#include <csignal>

namespace fixtures
{
namespace
{
// The largest signed value of this width: 16 bits give 32767. The 64-bit shift keeps 32 bits from
// overflowing before the 1 is subtracted.
int32_t limitFor (int bits)  { return (int32_t) ((1LL << (bits - 1)) - 1); }

// Writes the low bytes, lowest first, so negative values come out in two's complement: -2 in two
// bytes is fe ff.
void putLE (MemoryOutputStream& out, int64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

int64 getLE (const uint8* p, int bytes, bool isSigned)
{
    uint64 v = 0;

    for (int i = bytes; --i >= 0;)
        v = (v << 8) | p[i];

    // Copies the sign bit into the upper bytes: fe ff ff reads as 0xfffffe, has bit 23 set and
    // becomes -2. Eight bytes are left out because they fill the value already and a shift by 64
    // is undefined.
    if (isSigned && bytes < 8 && (v & (1ULL << (8 * bytes - 1))) != 0)
        v |= ~0ULL << (8 * bytes);

    return (int64) v;
}
} // namespace

// One seeded generator serves the channels in turn, so they differ from each other while the same
// arguments repeat the same audio.
Pcm noise (int channels, int64 frames, int bits, int sampleRate, int seed)
{
    Pcm pcm;
    pcm.sampleRate = sampleRate;
    pcm.bits = bits;
    Random random (seed);
    const auto top = limitFor (bits);

    for (int c = 0; c < channels; ++c)
    {
        std::vector<int32_t> samples ((size_t) frames);

        // The remainder and the random sign reach only from -top to top, so the lowest value, -top
        // - 1, never comes up here.
        for (auto& s : samples)
            s = (int32_t) (random.nextInt64() % ((int64) top + 1)) * (random.nextBool() ? 1 : -1);

        // Places both extremes by hand, -32768 and 32767 for 16 bits. Clips of two frames or fewer
        // go without them.
        if (frames > 2)
        {
            samples[0] = -top - 1;
            samples[1] = top;
        }

        pcm.ints.push_back (std::move (samples));
    }

    return pcm;
}

// Leaves bits at the default 16, where a peak of 8000 is about a quarter of full scale. Each
// channel has its own pitch, a multiple of the first one's (about 211 Hz at 44100 Hz), so swapped
// channels can be told apart.
Pcm tone (int channels, int64 frames, int sampleRate)
{
    Pcm pcm;
    pcm.sampleRate = sampleRate;

    for (int c = 0; c < channels; ++c)
    {
        std::vector<int32_t> samples ((size_t) frames);

        for (int64 i = 0; i < frames; ++i)
            samples[(size_t) i] = (int32_t) (8000.0 * std::sin ((double) i * 0.03 * (c + 1)));

        pcm.ints.push_back (std::move (samples));
    }

    return pcm;
}

// Works on a copy. Asking for more frames than there are pads each channel with zeros.
Pcm firstFrames (const Pcm& pcm, int64 frames)
{
    auto cut = pcm;

    for (auto& c : cut.ints)
        c.resize ((size_t) frames);

    for (auto& c : cut.floats)
        c.resize ((size_t) frames);

    return cut;
}

void writeWav (const File& file, const Pcm& pcm)
{
    const int bytes = pcm.bits / 8;
    const int channels = pcm.channels();
    const auto dataBytes = pcm.frames() * channels * bytes;
    MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, hence 36 plus
    // the data.
    putLE (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLE (out, 16, 4);
    putLE (out, pcm.isFloat ? 3 : 1, 2);
    putLE (out, channels, 2);
    putLE (out, pcm.sampleRate, 4);
    putLE (out, (int64) pcm.sampleRate * channels * bytes, 4);
    putLE (out, channels * bytes, 2);
    putLE (out, pcm.bits, 2);
    out.write ("data", 4);
    putLE (out, dataBytes, 4);

    for (int64 i = 0; i < pcm.frames(); ++i)
        for (int c = 0; c < channels; ++c)
        {
            // Float audio must have bits set to 32, since writeFloat() puts out four bytes while
            // the header sizes come from bits.
            if (pcm.isFloat)
                out.writeFloat (pcm.floats[(size_t) c][(size_t) i]);
            else if (bytes == 1)
                out.writeByte ((char) (pcm.ints[(size_t) c][(size_t) i] + 128));
            else
                putLE (out, pcm.ints[(size_t) c][(size_t) i], bytes);
        }

    file.replaceWithData (out.getData(), out.getDataSize());
}

// Lets writeWav() lay out the samples, then replaces the file with one that has a longer format
// chunk. The samples are not shifted: validBits goes into the header only, so the caller passes
// them already aligned to the top of their containers. The sub-format is integer PCM, so float
// audio does not belong here.
void writeExtensibleWav (const File& file, const Pcm& pcm, int validBits, uint32 channelMask)
{
    writeWav (file, pcm);
    MemoryBlock plain;
    file.loadFileAsData (plain);
    const int bytes = pcm.bits / 8;
    const int channels = pcm.channels();
    const auto dataBytes = (int64) plain.getSize() - 44;
    MemoryOutputStream out;
    out.write ("RIFF", 4);
    // 4 bytes for WAVE, 48 for the format chunk with its header and 8 for the data chunk's header
    // make 60.
    putLE (out, 60 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLE (out, 40, 4);
    putLE (out, 0xfffe, 2);
    putLE (out, channels, 2);
    putLE (out, pcm.sampleRate, 4);
    putLE (out, (int64) pcm.sampleRate * channels * bytes, 4);
    putLE (out, channels * bytes, 2);
    putLE (out, pcm.bits, 2);
    // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
    // sub-format.
    putLE (out, 22, 2);
    putLE (out, validBits, 2);
    putLE (out, channelMask, 4);
    out.write ("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);   // PCM
    // Offset 36 is where the plain file's data chunk header begins, so its 8 bytes are copied
    // along with the samples.
    out.write (static_cast<const char*> (plain.getData()) + 36, (size_t) dataBytes + 8);
    file.replaceWithData (out.getData(), out.getDataSize());
}

// Walks the chunks until the first data chunk that follows a usable format chunk and returns its
// samples. Unknown chunks are passed over; a chunk that claims to run past the end of the file, or
// a file without such data, gives an empty optional.
std::optional<Pcm> readWav (const File& file)
{
    MemoryBlock block;

    if (! file.loadFileAsData (block) || block.getSize() < 12)
        return {};

    auto* p = static_cast<const uint8*> (block.getData());
    const auto size = block.getSize();

    if (memcmp (p, "RIFF", 4) != 0 || memcmp (p + 8, "WAVE", 4) != 0)
        return {};

    Pcm pcm;
    int channels = 0, format = 0;
    bool haveFormat = false;

    for (size_t pos = 12; pos + 8 <= size;)
    {
        const auto chunkSize = (size_t) getLE (p + pos + 4, 4, false);
        const auto* body = p + pos + 8;

        if (pos + 8 + chunkSize > size)
            return {};

        if (memcmp (p + pos, "fmt ", 4) == 0)
        {
            format = (int) getLE (body, 2, false);
            channels = (int) getLE (body + 2, 2, false);
            pcm.sampleRate = (int) getLE (body + 4, 4, false);
            pcm.bits = (int) getLE (body + 14, 2, false);

            if (format == 0xfffe && chunkSize >= 26)
                format = (int) getLE (body + 24, 2, false);   // the sub-format GUID starts with it

            pcm.isFloat = format == 3;
            haveFormat = (format == 1 || format == 3) && channels > 0 && pcm.bits % 8 == 0;
        }
        else if (memcmp (p + pos, "data", 4) == 0 && haveFormat)
        {
            const int bytes = pcm.bits / 8;
            // The division drops an incomplete last frame.
            const auto frames = chunkSize / (size_t) (bytes * channels);
            pcm.ints.assign (pcm.isFloat ? 0 : (size_t) channels, std::vector<int32_t> (frames));
            pcm.floats.assign (pcm.isFloat ? (size_t) channels : 0, std::vector<float> (frames));

            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    const auto* s = body + (i * (size_t) channels + (size_t) c) * (size_t) bytes;

                    if (pcm.isFloat)
                        memcpy (&pcm.floats[(size_t) c][i], s, 4);
                    else
                        pcm.ints[(size_t) c][i] = bytes == 1 ? (int32_t) s[0] - 128
                                                             : (int32_t) getLE (s, bytes, true);
                }

            return pcm;
        }

        // Chunks start at even offsets, so an odd size is followed by a pad byte: a size of 5
        // advances by 14.
        pos += 8 + chunkSize + (chunkSize & 1);
    }

    return {};
}

bool run (const StringArray& command, String* output)
{
    ChildProcess process;

    if (! process.start (command, ChildProcess::wantStdOut | ChildProcess::wantStdErr))
        return false;

    // Reads to the end before waiting; a child with more output than the pipe holds would
    // otherwise block and never exit. Output and errors arrive mixed, and the caller gets them
    // even when the exit code is not 0.
    auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);

    if (output != nullptr)
        *output = text;

    return process.getExitCode() == 0;
}

TempFolder::TempFolder()
    : folder (File::getSpecialLocation (File::tempDirectory)
                  // Test processes run side by side: a bare counter would let two pick one name.
                  .getNonexistentChildFile ("zelvo-test-" + String::toHexString (Random().nextInt64()), "", false))
{
    // The constructor has only chosen a free name so far; this makes the folder.
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

StringArray TempFolder::fileNames() const
{
    StringArray names;

    // Looks at the top level only, and lists subfolders as well as files.
    for (auto& f : folder.findChildFiles (File::findFilesAndDirectories, false, "*", File::FollowSymlinks::no))
        names.add (f.getFileName());

    // The system returns entries in no fixed order, so they are sorted, with case: "B" comes
    // before "a".
    names.sort (false);
    return names;
}

FileSizeLimit::FileSizeLimit (int64 bytes)
{
    getrlimit (RLIMIT_FSIZE, &old);
    // Ignored before the limit drops, because the signal's default action ends the process.
    oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    auto small = old;
    // Only the soft limit changes; with the hard limit left alone, the destructor may raise it
    // again without privileges.
    small.rlim_cur = (rlim_t) bytes;
    setrlimit (RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit()
{
    // Undoes the steps in reverse, so that no write meets the low limit with the old handler back
    // in place.
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);
}

StringPairArray values (std::initializer_list<std::pair<const char*, String>> list)
{
    StringPairArray v;

    // A repeated key keeps its first place and takes the later value.
    for (auto& [key, value] : list)
        v.set (key, value);

    return v;
}

bool writeSettingsFile (const File& file, const StringPairArray& values)
{
    // The XML layout of JUCE's PropertiesFile: one VALUE element per setting, with name and val
    // attributes.
    XmlElement root ("PROPERTIES");

    for (auto& key : values.getAllKeys())
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", values[key]);
    }

    return file.getParentDirectory().createDirectory() && root.writeTo (file);
}

// The file name is fixed, so a second call on the same folder replaces the first call's file.
std::unique_ptr<ZelvoSettings> settingsWith (const TempFolder& dir, const StringPairArray& values)
{
    auto file = dir / "zelvo.settings";
    writeSettingsFile (file, values);
    return std::make_unique<ZelvoSettings> (file, ZelvoSettings::Persistence::readOnly);
}
Pcm decodeFlac (const File& flac)
{
    // The decoded file sits beside the input for a moment, so that folder must be writable and two
    // decodes there must not overlap.
    const auto wav = flac.getSiblingFile ("decoded-by-flac.wav");
    const auto ok = run ({ "flac", "-s", "-d", "-f", "-o", wav.getFullPathName(), flac.getFullPathName() });
    auto pcm = ok ? readWav (wav).value_or (Pcm()) : Pcm();
    wav.deleteFile();
    return pcm;
}

// For integer audio: the loop indexes ints, which float audio leaves empty.
void expectSameSamples (const Pcm& expected, const Pcm& actual, const String& what)
{
    // These two stop the function on a mismatch, since the loop below uses the expected channel
    // count to index both sides. The calling test itself carries on.
    ASSERT_EQ (expected.channels(), actual.channels()) << what;
    ASSERT_EQ (expected.frames(), actual.frames()) << what;
    EXPECT_EQ (expected.bits, actual.bits) << what;
    EXPECT_EQ (expected.sampleRate, actual.sampleRate) << what;

    for (int c = 0; c < expected.channels(); ++c)
        EXPECT_TRUE (expected.ints[(size_t) c] == actual.ints[(size_t) c]) << what << ", channel " << c;
}
// Relies on the order of the members in the struct: settingsDir comes before settings, and
// settings and host before the transcoder that is given both.
Conversion::Conversion (const StringPairArray& values)
    : settings (settingsWith (settingsDir, values)),
      transcoder (std::make_unique<ZelvoTranscoder> (*settings, host))
{
}

// Host is not reset between calls, so its steps add up and a stop count covers all conversions of
// this object.
bool Conversion::toFile (const File& source, const File& target, StreamConversion kind)
{
    FileInputStream in (source);
    last = transcoder->convertToFile (in, target, kind, ZelvoOutputFile::Replace::allowed);
    return last.isCompleted();
}
} // namespace fixtures
