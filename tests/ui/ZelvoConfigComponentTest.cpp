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
    for (auto* child : panel.getChildren())
        if (auto* control = dynamic_cast<Control*> (child); control != nullptr && shows (*control))
            return *control;

    throw std::runtime_error ("the panel has no such control");
}

ComboBox& boxListing (Component& panel, const String& firstItem)
{
    return findControl<ComboBox> (panel, [&] (ComboBox& b) { return b.getItemText (0) == firstItem; });
}

class ZelvoConfigComponentTest : public ::testing::Test
{
protected:
    fixtures::TempFolder settingsFolder;
    std::unique_ptr<ZelvoSettings> settings;
    std::unique_ptr<ZelvoConfigComponent> panel;

    void open (const String& format, int oggQuality, int outputAction, bool versionCheck)
    {
        // Through the file: setEncodeFormat lowers the case, a hand-edited file may not.
        settings = fixtures::settingsWith (settingsFolder, fixtures::values ({ { "defaultEncodeFormat", format } }));
        settings->setOggQuality (oggQuality);
        settings->setOutputAction (outputAction);
        settings->setVersionCheck (versionCheck);
        panel = std::make_unique<ZelvoConfigComponent> (settings.get());
        pumpPendingMessages(); // the boxes report their first selections through the message loop
    }

    ComboBox& formatBox()  { return boxListing (*panel, "Ogg"); }
    ComboBox& qualityBox() { return boxListing (*panel, "Low"); }
    Button& versionCheck() { return findControl<Button> (*panel, [] (Button& b) { return b.getButtonText() == "version check"; }); }
    ComboBox& actionBox()  { return boxListing (*panel, "Kepp and create ZIP"); }
};

TEST_F (ZelvoConfigComponentTest, ShowsStoredValuesAndWritesBackWhatItCannotShow)
{
    struct Case
    {
        const char* format; int quality; int action; bool check;
        const char* shownFormat; const char* shownQuality; const char* shownAction;
        const char* storedFormat; int storedQuality; int storedAction;
    };
    const Case cases[] = {
        { "flac", 1, 2, true,  "Flac", "Medium", "Keep both",                "flac", 1, 2 },
        { "ogg",  0, 0, false, "Ogg",  "Low",    "Kepp and create ZIP",      "ogg",  0, 0 },
        { "ogg",  2, 1, false, "Ogg",  "High",   "Keep output DIR (no ZIP)", "ogg",  2, 1 },
        { "FLAC", 7, -1, false, "",    "",       "",                         "FLAC", -1, -1 },
        { "mp3", -1, 3, false, "",     "",       "",                         "mp3",  -1, -1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.format) + " " + String (c.quality) + " " + String (c.action));
        open (c.format, c.quality, c.action, c.check);
        EXPECT_EQ (formatBox().getText(), c.shownFormat);
        EXPECT_EQ (qualityBox().getText(), c.shownQuality);
        EXPECT_EQ (actionBox().getText(), c.shownAction);
        EXPECT_EQ (versionCheck().getToggleState(), c.check);
        EXPECT_EQ (settings->getEncodeFormat(), c.storedFormat);
        EXPECT_EQ (settings->getOggQuality(), c.storedQuality);
        EXPECT_EQ (settings->getOutputAction(), c.storedAction);
        EXPECT_EQ (settings->getVersionCheck(), c.check);
    }
}

TEST_F (ZelvoConfigComponentTest, StoresEachChoiceAtOnce)
{
    open ("flac", 1, 2, true);

    formatBox().setSelectedId (1, sendNotificationSync);
    EXPECT_EQ (settings->getEncodeFormat(), "ogg");
    qualityBox().setSelectedItemIndex (2, sendNotificationSync);
    EXPECT_EQ (settings->getOggQuality(), 2);
    actionBox().setSelectedItemIndex (0, sendNotificationSync);
    EXPECT_EQ (settings->getOutputAction(), 0);
    versionCheck().triggerClick();
    pumpPendingMessages();
    EXPECT_FALSE (settings->getVersionCheck());
    EXPECT_TRUE (qualityBox().isEnabled());
}
} // namespace
