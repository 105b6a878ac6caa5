/*
 * Checks how the settings object turns a small XML file of name/value pairs into typed values and
 * writes changes back to it. The fixture gives each test its own temporary folder. Tests either
 * plant a file with writeFile or start with none, let a ZelvoSettings object work on it, and
 * compare the getters or the file read back by readFile. Where a test inspects the written file,
 * the object lives in an inner block, so it is destroyed before the file is read. The last test
 * stands apart, checking only how the default path follows the environment.
 */
#include "settings/ZelvoSettings.h"
#include "TestFixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
// Order matters here: a first run must produce exactly this sequence.
const StringArray keysInWriteOrder { "defaultEncodeFormat", "defaultOggQuality", "defaultBufferSize",
                                     "defaultTempDir", "defaultRectangle", "defaultWorkerPriority",
                                     "defaultVersionUrl", "defaultVersionCheck", "defaultWindowAlpha",
                                     "defaultOutputAction", "defaultKeepTags" };

// Turns a list into one string, so a single comparison covers values, count and order, and a
// failure prints both lists whole.
String joined (const StringArray& a) { return a.joinIntoString ("|"); }

class ZelvoSettingsTest : public ::testing::Test
{
protected:
    fixtures::TempFolder folder;
    // Must stay below folder, because members are initialised in declaration order and this path
    // is built from it.
    const File file = folder / "zelvo/zelvo.settings";

    // Writes a settings file holding the given name/value pairs, in order.
    void writeFile (std::initializer_list<std::pair<const char*, String>> pairs)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE (fixtures::writeSettingsFile (file, fixtures::values (pairs)));
    }

    // The name/value pairs of the file, in file order.
    StringPairArray readFile() const
    {
        StringPairArray result;
        auto xml = XmlDocument::parse (file);
        // ASSERT macros need a void function, so this records the failure and the next check
        // returns an empty result.
        EXPECT_NE (xml, nullptr);
        if (xml == nullptr)
            return result;
        EXPECT_EQ (xml->getTagName(), "PROPERTIES");
        // StringPairArray ignores case in names by default, so a later name differing only in case
        // replaces the earlier value and keeps its position.
        for (auto* e : xml->getChildIterator())
            result.set (e->getStringAttribute ("name"), e->getStringAttribute ("val"));
        return result;
    }
};

TEST_F (ZelvoSettingsTest, FirstRunCreatesTheFileAndWritesEveryDefaultInOrder)
{
    {
        ZelvoSettings settings (file);
        // Checked while the object is still alive: construction alone must create the file.
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (settings.getEncodeFormat(), "flac");
        EXPECT_EQ (settings.getOggQuality(), 1);
        EXPECT_EQ (settings.getBufferSize(), 4096);
        EXPECT_EQ (Rectangle<int>::fromString (settings.getRectangle()), Rectangle<int> (10, 10, 130, 172));
        EXPECT_EQ (settings.getWorkerPriority(), 5);
        EXPECT_TRUE (settings.getVersionUrl().endsWith ("/zelvo"));
        EXPECT_FALSE (settings.getVersionCheck());
        EXPECT_EQ (settings.getWindowAlpha(), 1.0);
        EXPECT_EQ (settings.getOutputAction(), 2);
        EXPECT_FALSE (settings.getKeepTags());
    }

    auto stored = readFile();
    EXPECT_EQ (joined (stored.getAllKeys()), joined (keysInWriteOrder));
    // The URL is taken from the file itself, so this comparison proves nothing about it; its
    // ending was checked through the getter. Flags are stored as 0 or 1, and the alpha of 1.0 as
    // "1".
    const StringArray expected { "flac", "1", "4096", "/zelvoOut", "10 10 130 172", "5",
                                 stored["defaultVersionUrl"], "0", "1", "2", "0" };
    EXPECT_EQ (joined (stored.getAllValues()), joined (expected));
}

// One stored pair, the getter to try on it, and the result as text, so that numbers, flags and
// strings share one table.
struct ReadCase
{
    const char* key;
    const char* text;
    std::function<String (const ZelvoSettings&)> read;
    const char* expected;
};

TEST_F (ZelvoSettingsTest, ReadsValuesAsStoredByHand)
{
    // The window reads the stored text with the framework's rectangle rules.
    auto rect = [] (const ZelvoSettings& s) { return Rectangle<int>::fromString (s.getRectangle()).toString(); };
    // Names match in any case. Numbers use their leading digits, so " 12xyz" gives 12 and "abc"
    // gives 0, which also makes a flag stored as "true" read as false. Buffer sizes below 1 fall
    // back to 4096. In a rectangle, a double space yields an empty token that counts as 0: "10  10
    // 130 172" splits into 10, empty, 10, 130, 172, and the first four give "10 0 10 130". Missing
    // tokens are 0 as well.
    const ReadCase cases[] = {
        { "DEFAULTOGGQUALITY", "2", [] (auto& s) { return String (s.getOggQuality()); }, "2" },
        { "defaultOggQuality", " 12xyz", [] (auto& s) { return String (s.getOggQuality()); }, "12" },
        { "defaultOutputAction", "abc", [] (auto& s) { return String (s.getOutputAction()); }, "0" },
        { "defaultVersionCheck", "true", [] (auto& s) { return String ((int) s.getVersionCheck()); }, "0" },
        { "defaultVersionCheck", "1", [] (auto& s) { return String ((int) s.getVersionCheck()); }, "1" },
        { "defaultKeepTags", "1", [] (auto& s) { return String ((int) s.getKeepTags()); }, "1" },
        { "DEFAULTKEEPTAGS", "true", [] (auto& s) { return String ((int) s.getKeepTags()); }, "0" },
        { "defaultOutputAction", "1", [] (auto& s) { return String ((int) s.getKeepTags()); }, "0" },
        { "defaultWindowAlpha", "0.35abc", [] (auto& s) { return String (s.getWindowAlpha()); }, "0.35" },
        { "defaultEncodeFormat", "FLAC", [] (auto& s) { return s.getEncodeFormat(); }, "FLAC" },
        { "defaultRectangle", "5;5;200;100", rect, "5 5 200 100" },
        { "defaultRectangle", "10  10 130 172", rect, "10 0 10 130" },
        { "defaultRectangle", "10 10", rect, "10 10 0 0" },
        { "defaultBufferSize", "0", [] (auto& s) { return String (s.getBufferSize()); }, "4096" },
        { "defaultBufferSize", "-7", [] (auto& s) { return String (s.getBufferSize()); }, "4096" },
        { "defaultBufferSize", "1", [] (auto& s) { return String (s.getBufferSize()); }, "1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.key) + "=" + c.text);
        writeFile ({ { c.key, c.text } });
        // Read-only, so the file keeps just the one pair under test and the other settings come
        // from defaults.
        ZelvoSettings settings (file, ZelvoSettings::Persistence::readOnly);
        EXPECT_EQ (c.read (settings), c.expected);
    }
}

TEST_F (ZelvoSettingsTest, WritesChangesAndKeepsUnknownKeysInTheirPlaces)
{
    // Mixes two unknown names with two known ones, one of them in different case, to show that a
    // change reuses the existing entry.
    writeFile ({ { "somethingElse", "kept" },
                 { "defaultWindowAlpha", "0.35" },
                 { "DefaultOggQuality", "0" },
                 { "zzz", "also kept" } });
    {
        ZelvoSettings settings (file);
        settings.setEncodeFormat ("Ogg");
        settings.setOggQuality (2);
        settings.setOutputAction (0);
        settings.setVersionCheck (true);
        settings.setKeepTags (true);
        settings.setRectangle (Rectangle<int> (40, 50, 130, 172).toString());
    }

    auto stored = readFile();
    const StringArray expectedKeys { "somethingElse", "defaultWindowAlpha", "DefaultOggQuality", "zzz",
                                     "defaultEncodeFormat", "defaultBufferSize", "defaultTempDir",
                                     "defaultRectangle", "defaultWorkerPriority", "defaultVersionUrl",
                                     "defaultVersionCheck", "defaultOutputAction", "defaultKeepTags" };
    // The four planted entries keep their places and spelling; the nine missing settings follow in
    // write order, without the alpha and quality already present.
    EXPECT_EQ (joined (stored.getAllKeys()), joined (expectedKeys));
    EXPECT_EQ (stored["somethingElse"], "kept");
    EXPECT_EQ (stored["zzz"], "also kept");
    // Never set above, so the stored text must survive instead of the default "1".
    EXPECT_EQ (stored["defaultWindowAlpha"], "0.35");
    EXPECT_EQ (stored["DefaultOggQuality"], "2");
    // The setter lowercases "Ogg", whereas reading a stored "FLAC" leaves its case alone.
    EXPECT_EQ (stored["defaultEncodeFormat"], "ogg");
    EXPECT_EQ (stored["defaultOutputAction"], "0");
    EXPECT_EQ (stored["defaultVersionCheck"], "1");
    EXPECT_EQ (stored["defaultRectangle"], "40 50 130 172");
    EXPECT_EQ (stored["defaultKeepTags"], "1");
}

TEST_F (ZelvoSettingsTest, ReadOnlyNeitherCreatesNorWritesTheFile)
{
    {
        ZelvoSettings settings (file, ZelvoSettings::Persistence::readOnly);
        EXPECT_EQ (settings.getEncodeFormat(), "flac");
    }
    EXPECT_FALSE (file.exists());

    writeFile ({ { "defaultOggQuality", "2" } });
    {
        ZelvoSettings settings (file, ZelvoSettings::Persistence::readOnly);
        settings.setOggQuality (0);
    }
    // A single key shows that no defaults were filled in, and the unchanged value below that the
    // setter did not reach the file.
    EXPECT_EQ (joined (readFile().getAllKeys()), "defaultOggQuality");
    EXPECT_EQ (readFile()["defaultOggQuality"], "2");
}

TEST (ZelvoSettingsLocation, FollowsXdgConfigHome)
{
    // The environment belongs to the whole process, so the old value is kept and put back for
    // tests that run later.
    const auto saved = SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    setenv ("XDG_CONFIG_HOME", "/tmp/elsewhere", 1);
    EXPECT_EQ (ZelvoSettings::defaultFile().getFullPathName(), "/tmp/elsewhere/zelvo/zelvo.settings");
    unsetenv ("XDG_CONFIG_HOME");
    // With the variable unset, the path falls back to .config in the home folder, which File
    // expands from the tilde.
    EXPECT_EQ (ZelvoSettings::defaultFile(), File ("~/.config/zelvo/zelvo.settings"));
    if (saved.isNotEmpty())
        setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
}
} // namespace
