/*
 * Loads the settings from a JUCE properties file into members and writes them back together. The
 * constructor reads each value with a fallback for a missing key, and from then on the getters and
 * setters touch only the members. The write happens at most once, from writeNow() or else the
 * destructor, because it drops the properties object that writeNow() checks for. Strings are
 * guarded by textLock, while the numbers and flags are atomics.
 */
#include "settings/ZelvoSettings.h"

namespace
{
const char* const keyEncodeFormat   = "defaultEncodeFormat";
const char* const keyOggQuality     = "defaultOggQuality";
const char* const keyBufferSize     = "defaultBufferSize";
const char* const keyTempDir        = "defaultTempDir";
const char* const keyRectangle      = "defaultRectangle";
const char* const keyWorkerPriority = "defaultWorkerPriority";
const char* const keyVersionUrl     = "defaultVersionUrl";
const char* const keyVersionCheck   = "defaultVersionCheck";
const char* const keyWindowAlpha    = "defaultWindowAlpha";
const char* const keyOutputAction   = "defaultOutputAction";
const char* const keyKeepTags       = "defaultKeepTags";

const char* const defaultVersionUrl = "https://zelvo.example/zelvo";

PropertiesFile::Options fileOptions()
{
    PropertiesFile::Options options;
    // At 0 JUCE saves as soon as a value changes, so setValue() can itself touch the disk. A
    // readOnly instance never calls it and so leaves the file as it was.
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = true;
    return options;
}
} // namespace

ZelvoSettings::ZelvoSettings() : ZelvoSettings (defaultFile()) {}

ZelvoSettings::ZelvoSettings (const File& file, Persistence p) : persistence (p)
{
    // A newly created file is empty and holds no keys, so load() then takes every fallback.
    if (persistence == Persistence::readWrite && ! file.exists())
        file.create();

    properties = std::make_unique<PropertiesFile> (file, fileOptions());
    load();
}

ZelvoSettings::~ZelvoSettings()
{
    writeNow();
}

void ZelvoSettings::writeNow()
{
    // Once: the file is let go after the write.
    if (persistence == Persistence::readWrite && properties != nullptr)
        write();
}

File ZelvoSettings::defaultFile()
{
    // JUCE's own notion of the folder ignores the environment variable.
    auto configHome = SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // Only an absolute path counts; the framework would also take "~..." as one.
    auto base = configHome.startsWithChar ('/') ? File (configHome)
                                                  : File ("~/.config");
    // With the variable set to /srv/conf this gives /srv/conf/zelvo/zelvo.settings; unset, or
    // relative such as conf, it gives ~/.config/zelvo/zelvo.settings.
    return base.getChildFile ("zelvo").getChildFile ("zelvo.settings");
}

void ZelvoSettings::load()
{
    auto& p = *properties;
    const ScopedLock lock (textLock);
    encodeFormat = p.getValue (keyEncodeFormat, "flac");
    oggQuality = p.getIntValue (keyOggQuality, 1);
    // A block of no frames would never finish a conversion.
    const auto storedBufferSize = p.getIntValue (keyBufferSize, defaultBufferSize);
    // A stored 0 or -5 becomes 4096, and so does text that is no number, since it parses as 0; 1
    // is the smallest size kept.
    bufferSize = storedBufferSize < 1 ? defaultBufferSize : storedBufferSize;
    tempDir = p.getValue (keyTempDir, "/zelvoOut");
    rectangle = p.getValue (keyRectangle, "10 10 130 172");
    workerPriority = p.getIntValue (keyWorkerPriority, 5);
    versionUrl = p.getValue (keyVersionUrl, defaultVersionUrl);
    versionCheck = p.getBoolValue (keyVersionCheck, false);
    windowAlpha = p.getDoubleValue (keyWindowAlpha, 1.0);
    outputAction = p.getIntValue (keyOutputAction, 2);
    keepTags = p.getBoolValue (keyKeepTags, false);
}

void ZelvoSettings::write()
{
    Logger::writeToLog ("write settings");
    auto& p = *properties;
    {
        // Held over all the values so that a setter on another thread cannot replace a string
        // while it is being copied.
        const ScopedLock lock (textLock);
        // Integers go in as var: a bare int 0 would pick the XmlElement* overload.
        p.setValue (keyEncodeFormat, encodeFormat);
        p.setValue (keyOggQuality, var (oggQuality.load()));
        p.setValue (keyBufferSize, var (bufferSize.load()));
        p.setValue (keyTempDir, tempDir);
        p.setValue (keyRectangle, rectangle);
        p.setValue (keyWorkerPriority, var (workerPriority.load()));
        p.setValue (keyVersionUrl, versionUrl);
        p.setValue (keyVersionCheck, var (versionCheck.load() ? 1 : 0));
        // Nine significant digits at most, without trailing zeros: 0.85 is stored as 0.85 and 1.0
        // as 1.
        p.setValue (keyWindowAlpha, String::formatted ("%.9g", windowAlpha.load()));
        p.setValue (keyOutputAction, var (outputAction.load()));
        p.setValue (keyKeepTags, var (keepTags.load() ? 1 : 0));
    }
    p.save();
    // Marks the write as done: after writeNow() the destructor finds null here and does not write
    // again.
    properties.reset();
}

String ZelvoSettings::getEncodeFormat() const
{
    // The returned copy is made before the lock is released, so the caller's string stays the same
    // when a setter runs later.
    const ScopedLock lock (textLock);
    return encodeFormat;
}

void ZelvoSettings::setEncodeFormat (const String& format)
{
    // Lowered before locking, which keeps the locked part down to the assignment; FLAC is kept as
    // flac.
    auto lowered = format.toLowerCase();
    const ScopedLock lock (textLock);
    encodeFormat = lowered;
}

String ZelvoSettings::getRectangle() const
{
    const ScopedLock lock (textLock);
    return rectangle;
}

void ZelvoSettings::setRectangle (const String& bounds)
{
    const ScopedLock lock (textLock);
    rectangle = bounds;
}

String ZelvoSettings::getVersionUrl() const
{
    const ScopedLock lock (textLock);
    return versionUrl;
}
