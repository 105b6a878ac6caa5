#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

using namespace juce;

// The About panel: name and version beside the maker's logo, which links to the
// maker's web site.
class ZelvoAbout : public Component
{
public:
    ZelvoAbout();
    ~ZelvoAbout() override;

    void paint (Graphics& g) override;
    void resized() override;

    static constexpr const char* website = "https://zelvo.example/";

private:
    std::unique_ptr<Label> titleLabel;
    std::unique_ptr<HyperlinkButton> siteLink;
    Image logoImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelvoAbout)
};
