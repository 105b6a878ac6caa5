/*
 * Fills its controls from the settings and writes changes straight back, with no separate step to
 * apply them. The constructor's order matters: the add helpers create the controls and register
 * the panel as listener, setSize() lays them out, and only then are stored values selected. Boxes
 * announce that selection later and so write the loaded value once more, while toggles are set
 * silently. The settings object is not owned and must outlive the panel.
 */
#include "ui/ZelvoConfigComponent.h"

#include "ZelvoImages.h"

namespace
{
const float labelFontHeight = 12.0f;
// Ids follow the item order given to encodeFormatBox, counted from 1 because a ComboBox keeps 0
// for no selection.
enum FormatItem { oggItem = 1, flacItem = 2 };
} // namespace

ZelvoConfigComponent::ZelvoConfigComponent (ZelvoSettings* s) : settings (s)
{
    oggQualityLabel.reset (addLabel ("Ogg quality"));
    encodeFormatBox.reset (addComboBox ({ "Ogg", "Flac" }));
    encodeToLabel.reset (addLabel ("Encode To:"));
    // The index is what gets stored: Low is 0, Medium 1, High 2. Reordering items changes the
    // meaning of values already stored.
    oggQualityBox.reset (addComboBox ({ "Low", "Medium", "High" }));

    versionCheckToggle.reset (addToggle ("version check"));
    keepTagsToggle.reset (addToggle ("keep tags"));

    outputLabel.reset (addLabel ("Output:"));
    outputActionBox.reset (addComboBox ({ "Kepp and create ZIP", "Keep output DIR (no ZIP)", "Keep both" }));

    watermarkImage = ImageCache::getFromMemory (ZelvoImages::watermark_png, ZelvoImages::watermark_pngSize);
    // Runs resized() at once, which places all eight controls, so each must exist by now.
    setSize (256, 106);

    selectStoredIndex (*oggQualityBox, settings->getOggQuality(), &ZelvoSettings::setOggQuality);
    versionCheckToggle->setToggleState (settings->getVersionCheck(), dontSendNotification);
    keepTagsToggle->setToggleState (settings->getKeepTags(), dontSendNotification);
    selectStoredIndex (*outputActionBox, settings->getOutputAction(), &ZelvoSettings::setOutputAction);
    selectStoredFormat();
}

ZelvoConfigComponent::~ZelvoConfigComponent()
{
    oggQualityLabel.reset();
    encodeFormatBox.reset();
    encodeToLabel.reset();
    oggQualityBox.reset();
    versionCheckToggle.reset();
    keepTagsToggle.reset();
    outputLabel.reset();
    outputActionBox.reset();
    watermarkImage = {};
}

// Adding a child gives the panel no ownership: the caller must keep the returned pointer, as the
// constructor does with reset(). The same holds for addComboBox() and addToggle().
Label* ZelvoConfigComponent::addLabel (const String& text)
{
    auto* label = new Label ({}, text);
    addAndMakeVisible (label);
    label->setFont (Font (labelFontHeight, Font::plain));
    label->setJustificationType (Justification::centredLeft);
    label->setEditable (false, false, false);
    label->setColour (Label::textColourId, Colours::black);
    return label;
}

ComboBox* ZelvoConfigComponent::addComboBox (const StringArray& items)
{
    auto* box = new ComboBox();
    addAndMakeVisible (box);
    box->setEditableText (false);
    box->setJustificationType (Justification::centredLeft);
    box->setTextWhenNothingSelected ({});
    box->setTextWhenNoChoicesAvailable ("(no choices)");
    box->addItemList (items, 1);
    box->addListener (this);
    return box;
}

ToggleButton* ZelvoConfigComponent::addToggle (const String& text)
{
    auto* toggle = new ToggleButton (text);
    addAndMakeVisible (toggle);
    toggle->setColour (ToggleButton::textColourId, Colours::black);
    toggle->setColour (ToggleButton::tickColourId, Colours::black);
    toggle->setColour (ToggleButton::tickDisabledColourId, Colours::grey);
    toggle->addListener (this);
    return toggle;
}

// The box reports a selection it changed later, through the message loop, and that
// report stores the value back. A stored value that selects nothing changes nothing
// the box could report, so its -1 is stored here.
void ZelvoConfigComponent::selectStoredIndex (ComboBox& box, int storedIndex,
                                              void (ZelvoSettings::*store) (int))
{
    box.setSelectedItemIndex (storedIndex, sendNotification);
    // With a stored 5 and three items, index 5 matches no item, the new box stays empty and
    // reports nothing, and -1 replaces the 5.
    if (box.getSelectedItemIndex() == -1)
        (settings->*store) (-1);
}

// A stored text other than these two leaves the box empty and, unlike selectStoredIndex(), the
// setting as it was.
void ZelvoConfigComponent::selectStoredFormat()
{
    const auto format = settings->getEncodeFormat();
    if (format == "flac")
        encodeFormatBox->setSelectedId (flacItem, sendNotification);
    if (format == "ogg")
        encodeFormatBox->setSelectedId (oggItem, sendNotification);
}

void ZelvoConfigComponent::resized()
{
    oggQualityLabel->setBounds (24, 24, 63, 16);
    encodeFormatBox->setBounds (128, 27, 112, 16);
    encodeToLabel->setBounds (136, 11, 63, 16);
    oggQualityBox->setBounds (16, 40, 88, 16);
    versionCheckToggle->setBounds (176, 82, 64, 16);
    keepTagsToggle->setBounds (16, 64, 96, 16);
    outputLabel->setBounds (136, 48, 63, 16);
    outputActionBox->setBounds (128, 64, 112, 16);
}

void ZelvoConfigComponent::paint (Graphics& g)
{
    g.setColour (Colour (0xff808080));
    g.drawRoundedRectangle (5.0f, 4.0f, 246.0f, 98.0f, 10.0f, 3.0f);

    // drawImage() takes its opacity from the current colour, so this draws the watermark at 30
    // percent.
    g.setColour (Colours::black.withAlpha (0.3f));
    g.drawImage (watermarkImage, 6, 4, 97, 97,
                 0, 0, watermarkImage.getWidth(), watermarkImage.getHeight(), false);
}

// The format is passed on as the item's visible text, so renaming an item changes what
// setEncodeFormat() gets; the other two boxes pass a zero-based index.
void ZelvoConfigComponent::comboBoxChanged (ComboBox* box)
{
    if (box == encodeFormatBox.get())
        settings->setEncodeFormat (box->getText());
    else if (box == oggQualityBox.get())
        settings->setOggQuality (box->getSelectedItemIndex());
    else if (box == outputActionBox.get())
        settings->setOutputAction (box->getSelectedItemIndex());
}

void ZelvoConfigComponent::buttonClicked (Button* button)
{
    // A ToggleButton flips its state before it reports the click, so this reads the new state.
    if (button == versionCheckToggle.get())
        settings->setVersionCheck (button->getToggleState());
    else if (button == keepTagsToggle.get())
        settings->setKeepTags (button->getToggleState());
}
