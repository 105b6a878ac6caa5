#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

#include "engine/run/ZelvoConversionSettings.h"

using namespace juce;

// The eleven values Zelvo keeps between runs. Loaded when constructed, written back
// in full when destroyed; in between, every change lives in memory only.
// Workers read it while they run: numbers are atomics, texts are copied under a lock.
class ZelvoSettings : public ZelvoConversionSettings
{
public:
    enum class Persistence { readWrite, readOnly };

    // Uses the per-user settings file (see defaultFile).
    ZelvoSettings();
    // readOnly neither creates the file nor writes it back: for front ends that
    // must not change what the window stores.
    explicit ZelvoSettings (const File& file, Persistence persistence = Persistence::readWrite);
    ~ZelvoSettings();

    // $XDG_CONFIG_HOME/zelvo/zelvo.settings, or ~/.config/zelvo/zelvo.settings.
    static File defaultFile();

    // Writes the file at once instead of at destruction, for a process that
    // has to end without unwinding; later changes are not written.
    void writeNow();

    String getEncodeFormat() const override;
    void setEncodeFormat (const String& format);
    int getOggQuality() const override     { return oggQuality; }
    void setOggQuality (int quality)       { oggQuality = quality; }
    int getBufferSize() const override     { return bufferSize; }
    // The window's bounds as stored: "x y width height", read by the window's own rules.
    String getRectangle() const;
    void setRectangle (const String& bounds);
    int getWorkerPriority() const          { return workerPriority; }
    String getVersionUrl() const;
    bool getVersionCheck() const           { return versionCheck; }
    void setVersionCheck (bool check)      { versionCheck = check; }
    double getWindowAlpha() const          { return windowAlpha; }
    int getOutputAction() const override   { return outputAction; }
    void setOutputAction (int action)      { outputAction = action; }
    // Whether conversions carry the source's tags over; off unless asked for.
    bool getKeepTags() const override      { return keepTags; }
    void setKeepTags (bool keep)           { keepTags = keep; }

    static constexpr int defaultBufferSize = 4096;

private:
    void load();
    void write();

    mutable CriticalSection textLock;
    String encodeFormat;
    std::atomic<int> oggQuality { 1 };
    std::unique_ptr<PropertiesFile> properties;
    String tempDir;
    std::atomic<int> bufferSize { defaultBufferSize };
    String rectangle;
    std::atomic<int> workerPriority { 5 };
    String versionUrl;
    std::atomic<bool> versionCheck { false };
    std::atomic<double> windowAlpha { 1.0 };
    std::atomic<int> outputAction { 2 };
    std::atomic<bool> keepTags { false };
    Persistence persistence;

    JUCE_DECLARE_NON_COPYABLE (ZelvoSettings)
};
