/*
 * Builds the settings panel on real settings and checks that its controls and the stored values
 * agree in both directions. Controls are looked up by the text they carry, so the tests need no
 * access to the panel's members. In the fixture tests, open writes a settings file, sets the
 * remaining values, creates the panel and pumps the message loop before anything is compared. The
 * last test does without the fixture and follows a click through the file to a second panel.
 */
#include "ui/ZelvoConfigComponent.h"
#include "TestFixtures.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
// The panel's control of the given type that passes `shows`; the test fails when none does.
template <typename Control>
Control& findControl (Component& panel, std::function<bool (Control&)> shows)
{
    // getChildren lists direct children, so a control nested deeper is not found. The cast sorts
    // out other types before shows is called, and the first match in child order wins.
    for (auto* child : panel.getChildren())
        if (auto* control = dynamic_cast<Control*> (child); control != nullptr && shows (*control))
            return *control;

    // With no control there is nothing a reference could refer to; by default googletest reports
    // the exception as a failure of the running test.
    throw std::runtime_error ("the panel has no such control");
}

// The first list item identifies a box whatever is selected in it, even when nothing is.
ComboBox& boxListing (Component& panel, const String& firstItem)
{
    return findControl<ComboBox> (panel, [&] (ComboBox& b) { return b.getItemText (0) == firstItem; });
}

Button& toggle (Component& panel, const String& caption)
{
    // Searching by the Button base class leaves the concrete kind of button open; the caption must
    // match exactly, case included.
    return findControl<Button> (panel, [&] (Button& b) { return b.getButtonText() == caption; });
}

class ZelvoConfigComponentTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the panel before the settings it was given by raw
    // pointer, and the folder with the settings file last.
    fixtures::TempFolder settingsFolder;
    std::unique_ptr<ZelvoSettings> settings;
    std::unique_ptr<ZelvoConfigComponent> panel;

    void open (const String& format, int oggQuality, int outputAction, bool versionCheck, bool keepTags = false)
    {
        // Through the file: setEncodeFormat lowers the case, a hand-edited file may not.
        settings = fixtures::settingsWith (settingsFolder, fixtures::values ({ { "defaultEncodeFormat", format } }));
        // These setters run before the panel exists, so its constructor already finds all the
        // values under test.
        settings->setOggQuality (oggQuality);
        settings->setOutputAction (outputAction);
        settings->setVersionCheck (versionCheck);
        settings->setKeepTags (keepTags);
        panel = std::make_unique<ZelvoConfigComponent> (settings.get());
        pumpPendingMessages(); // the boxes report their first selections through the message loop
    }

    ComboBox& formatBox()  { return boxListing (*panel, "Ogg"); }
    ComboBox& qualityBox() { return boxListing (*panel, "Low"); }
    Button& versionCheck() { return toggle (*panel, "version check"); }
    Button& keepTags()     { return toggle (*panel, "keep tags"); }
    ComboBox& actionBox()  { return boxListing (*panel, "Kepp and create ZIP"); }
};

TEST_F (ZelvoConfigComponentTest, ShowsStoredValuesAndWritesBackWhatItCannotShow)
{
    struct Case
    {
        const char* format; int quality; int action; bool check; bool tags;
        const char* shownFormat; const char* shownQuality; const char* shownAction;
        const char* storedFormat; int storedQuality; int storedAction;
    };
    // The stored columns differ from the input where a box has no entry for the value: quality 7
    // shows an empty box and reads back as -1, as does action 3. An unmatched format also shows
    // nothing, but its text is kept, so "FLAC" stays "FLAC".
    const Case cases[] = {
        { "flac", 1, 2, true,  false, "Flac", "Medium", "Keep both",                "flac", 1, 2 },
        { "ogg",  0, 0, false, true,  "Ogg",  "Low",    "Kepp and create ZIP",      "ogg",  0, 0 },
        { "ogg",  2, 1, false, false, "Ogg",  "High",   "Keep output DIR (no ZIP)", "ogg",  2, 1 },
        { "FLAC", 7, -1, false, true, "",     "",       "",                         "FLAC", -1, -1 },
        { "mp3", -1, 3, true,  true,  "",     "",       "",                         "mp3",  -1, -1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.format) + " " + String (c.quality) + " " + String (c.action));
        open (c.format, c.quality, c.action, c.check, c.tags);
        EXPECT_EQ (formatBox().getText(), c.shownFormat);
        EXPECT_EQ (qualityBox().getText(), c.shownQuality);
        EXPECT_EQ (actionBox().getText(), c.shownAction);
        EXPECT_EQ (versionCheck().getToggleState(), c.check);
        EXPECT_EQ (settings->getEncodeFormat(), c.storedFormat);
        EXPECT_EQ (settings->getOggQuality(), c.storedQuality);
        EXPECT_EQ (settings->getOutputAction(), c.storedAction);
        EXPECT_EQ (settings->getVersionCheck(), c.check);
        EXPECT_EQ (keepTags().getToggleState(), c.tags);
        EXPECT_EQ (settings->getKeepTags(), c.tags);
    }
}

TEST_F (ZelvoConfigComponentTest, StoresEachChoiceAtOnce)
{
    open ("flac", 1, 2, true);

    // Item id 1 is the Ogg entry here, while the two boxes below are set by zero-based index. The
    // synchronous notification runs the change handlers before the call returns, so the setting
    // can be read on the next line.
    formatBox().setSelectedId (1, sendNotificationSync);
    EXPECT_EQ (settings->getEncodeFormat(), "ogg");
    qualityBox().setSelectedItemIndex (2, sendNotificationSync);
    EXPECT_EQ (settings->getOggQuality(), 2);
    actionBox().setSelectedItemIndex (0, sendNotificationSync);
    EXPECT_EQ (settings->getOutputAction(), 0);
    // triggerClick posts the click as a message instead of acting at once, so the loop has to be
    // pumped before the setting is read.
    versionCheck().triggerClick();
    pumpPendingMessages();
    EXPECT_FALSE (settings->getVersionCheck());
    keepTags().triggerClick();
    pumpPendingMessages();
    EXPECT_TRUE (settings->getKeepTags());
    EXPECT_FALSE (settings->getVersionCheck()) << "each toggle stores its own setting";
    EXPECT_TRUE (qualityBox().isEnabled());
}

// A click on "keep tags" outlives the window: the settings file holds it, and the
// next panel shows it. Both ways, so that neither state is merely the default.
TEST (ZelvoConfigComponentKeepTags, AClickIsStoredInTheFileAndShownByTheNextPanel)
{
    for (const bool before : { false, true })
    {
        SCOPED_TRACE (before ? "ticked before" : "unticked before");
        fixtures::TempFolder folder;
        const auto file = folder / "zelvo.settings";
        ASSERT_TRUE (fixtures::writeSettingsFile (file, fixtures::values ({ { "defaultKeepTags", before ? "1" : "0" } })));
        {
            // This scope destroys the panel and its settings before the file is parsed, so the
            // check holds whether the value is written at the click or when the settings close.
            ZelvoSettings settings (file);
            ZelvoConfigComponent panel (&settings);
            EXPECT_EQ (toggle (panel, "keep tags").getToggleState(), before);
            toggle (panel, "keep tags").triggerClick();
            pumpPendingMessages();
        }

        const auto xml = parseXML (file);
        // parseXML returns null for a missing or malformed file; the assertion ends the test
        // before the pointer is used.
        ASSERT_NE (xml, nullptr);
        auto* value = xml->getChildByAttribute ("name", "defaultKeepTags");
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (value->getStringAttribute ("val"), before ? "0" : "1");

        // Read-only will do, since this second panel is only looked at and not clicked.
        ZelvoSettings reopened (file, ZelvoSettings::Persistence::readOnly);
        ZelvoConfigComponent panel (&reopened);
        EXPECT_EQ (toggle (panel, "keep tags").getToggleState(), ! before);
    }
}
} // namespace
