#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <sys/resource.h>
#include <vector>

#include "settings/ZelvoSettings.h"
#include "engine/audio/ZelvoTranscoder.h"

using namespace juce;

namespace juce
{
// Readable failure messages in tests.
inline void PrintTo (const String& s, std::ostream* os)       { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo (const StringArray& a, std::ostream* os)  { *os << "[" << a.joinIntoString (", ").toStdString() << "]"; }
} // namespace juce

namespace fixtures
{
// PCM audio as stored: integers of the file's own width (sign-extended), or floats.
struct Pcm
{
    int sampleRate = 44100;
    int bits = 16;
    bool isFloat = false;
    std::vector<std::vector<int32_t>> ints;   // [channel][frame]
    std::vector<std::vector<float>> floats;

    int channels() const  { return (int) (isFloat ? floats.size() : ints.size()); }
    int64 frames() const  { return channels() == 0 ? 0 : (int64) (isFloat ? floats[0].size() : ints[0].size()); }
};

// Full-range noise with both extremes in every channel: the samples a float
// round trip gets wrong first.
Pcm noise (int channels, int64 frames, int bits, int sampleRate, int seed = 1);
// A quiet tone, for lossy encoders.
Pcm tone (int channels, int64 frames, int sampleRate);
Pcm firstFrames (const Pcm& pcm, int64 frames);

// Our own WAV writer and reader, independent of the framework's.
void writeWav (const File& file, const Pcm& pcm);
// The same as WAVE_FORMAT_EXTENSIBLE: the samples fill the top `validBits` of
// their containers, and the speakers are those of `channelMask`.
void writeExtensibleWav (const File& file, const Pcm& pcm, int validBits, uint32 channelMask);
std::optional<Pcm> readWav (const File& file);

// Runs a reference tool; true when it exits with 0.
bool run (const StringArray& command, String* output = nullptr);

// Decodes with the reference decoder; empty when it refuses the file.
Pcm decodeFlac (const File& flac);
// Same layout and the same integer samples; `what` names the case in failures.
void expectSameSamples (const Pcm& expected, const Pcm& actual, const String& what = {});

// A folder that is removed with everything in it.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    File operator/ (const String& name) const  { return folder.getChildFile (name); }
    // Files whose names were not asked for: temporary leftovers.
    StringArray fileNames() const;
    File folder;
};

// Name/value pairs in the order given, e.g. values ({ { "defaultBufferSize", "64" } }).
StringPairArray values (std::initializer_list<std::pair<const char*, String>> list);

// Collects every log line while it lives.
class LogCapture : public Logger
{
public:
    LogCapture()            { Logger::setCurrentLogger (this); }
    ~LogCapture() override  { Logger::setCurrentLogger (nullptr); }

    void logMessage (const String& message) override
    {
        const ScopedLock lock (linesLock);
        lines.add (message);
    }

    StringArray snapshot() const
    {
        const ScopedLock lock (linesLock);
        return lines;
    }

private:
    CriticalSection linesLock;
    StringArray lines;
};

// Lowers the file-size limit of the whole process while it lives, like a disk
// that fills up; a write past it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (int64 bytes);
    ~FileSizeLimit();

private:
    rlimit old {};
    void (*oldHandler) (int) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
};

// A settings file holding these values, in their order.
bool writeSettingsFile (const File& file, const StringPairArray& values);
// Settings from a file with just these values; never written back.
std::unique_ptr<ZelvoSettings> settingsWith (const TempFolder& dir, const StringPairArray& values);

struct Step
{
    float progress;
    int64 position, length;
};

// Records every notification a conversion sends; asks for a stop after a given number.
class RecordingHost : public ZelvoTranscoder::Host
{
public:
    int stopAfterNotifications = -1;
    std::vector<Step> steps;

    void setPosition (int64 p, int64 l) override  { position = p; length = l; }
    void setProgress (float p) override           { progress = p; }
    void notify() override                        { steps.push_back ({ progress, position, length }); }
    bool shouldStop() override
    {
        return stopAfterNotifications >= 0 && (int) steps.size() >= stopAfterNotifications;
    }

private:
    float progress = -1.0f;
    int64 position = -1, length = -1;
};

// A transcoder over settings with just these values, in a folder of its own.
struct Conversion
{
    TempFolder dir, settingsDir;
    std::unique_ptr<ZelvoSettings> settings;
    RecordingHost host;
    std::unique_ptr<ZelvoTranscoder> transcoder;
    ZelvoTranscoder::Result last;   // how the latest conversion ended

    explicit Conversion (const StringPairArray& values = {});

    bool toFile (const File& source, const File& target, StreamConversion kind);
};
} // namespace fixtures
