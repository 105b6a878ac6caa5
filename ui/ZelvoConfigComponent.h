#pragma once

#include "settings/ZelvoSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

using namespace juce;

// The Options panel: target format, Ogg quality, output action, whether tags are
// kept and the update switch. It shows the stored values and writes every change into the settings at
// once; the engine reads them when it next needs them.
class ZelvoConfigComponent : public Component,
                             public ComboBox::Listener,
                             public Button::Listener
{
public:
    explicit ZelvoConfigComponent (ZelvoSettings* settings);
    ~ZelvoConfigComponent() override;

    void paint (Graphics& g) override;
    void resized() override;
    void comboBoxChanged (ComboBox* box) override;
    void buttonClicked (Button* button) override;

private:
    Label* addLabel (const String& text);
    ComboBox* addComboBox (const StringArray& items);
    ToggleButton* addToggle (const String& text);
    void selectStoredIndex (ComboBox& box, int storedIndex, void (ZelvoSettings::*store) (int));
    void selectStoredFormat();

    ZelvoSettings* settings;
    std::unique_ptr<Label> oggQualityLabel;
    std::unique_ptr<ComboBox> encodeFormatBox;
    std::unique_ptr<Label> encodeToLabel;
    std::unique_ptr<ComboBox> oggQualityBox;
    std::unique_ptr<ToggleButton> versionCheckToggle;
    std::unique_ptr<ToggleButton> keepTagsToggle;
    std::unique_ptr<Label> outputLabel;
    std::unique_ptr<ComboBox> outputActionBox;
    Image watermarkImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelvoConfigComponent)
};
