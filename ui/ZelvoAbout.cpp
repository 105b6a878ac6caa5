/*
 * Paints the backdrop and logo itself and leaves the title and link to child components, at
 * positions fixed for a 256 by 128 panel.
 */
#include "ui/ZelvoAbout.h"

#include "ZelvoImages.h"

ZelvoAbout::ZelvoAbout() : Component ("About Zelvo")
{
    titleLabel = std::make_unique<Label> (String(), "Zelvo v2");
    addAndMakeVisible (*titleLabel);
    titleLabel->setFont (Font (24.0f, Font::bold));
    titleLabel->setJustificationType (Justification::centredLeft);
    titleLabel->setEditable (false, false, false);
    titleLabel->setColour (Label::textColourId, Colour (0xff6b6b6b));

    // No text: an invisible, clickable area over the logo.
    siteLink = std::make_unique<HyperlinkButton> (String(), URL (website));
    addAndMakeVisible (*siteLink);
    siteLink->setTooltip (website);

    logoImage = ImageCache::getFromMemory (ZelvoImages::logo_png, ZelvoImages::logo_pngSize);
    // Calls resized() at once, which uses both children, so they must exist by now.
    setSize (256, 128);
}

ZelvoAbout::~ZelvoAbout()
{
    titleLabel.reset();
    siteLink.reset();
    logoImage = {};
}

void ZelvoAbout::resized()
{
    titleLabel->setBounds (152, 50, 88, 24);
    siteLink->setBounds (25, 16, 111, 88);
}

void ZelvoAbout::paint (Graphics& g)
{
    const auto middle = (float) (getWidth() / 2);
    g.setGradientFill (ColourGradient (Colour (0xff343434), middle, 0.0f,
                                       Colour (0xff000000), middle, 128.0f, false));
    g.fillRect (getLocalBounds());

    g.setColour (Colours::black);
    // The whole image is scaled to 119 by 37 at (23, 44). siteLink covers x 25 to 136 and y 16 to
    // 104, so moving the logo means moving the link in resized() too.
    g.drawImage (logoImage, 23, 44, 119, 37, 0, 0, logoImage.getWidth(), logoImage.getHeight(), false);
}
