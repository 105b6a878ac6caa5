#pragma once

#include "settings/ZelvoSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace juce;

class ZelvoConfigComponent;

// A small modal, always-on-top window that deletes itself when closed. It hosts a
// new Options panel, or a given component under that component's name.
class ZelvoConfigDialog : public DialogWindow
{
public:
    // Takes ownership of content; a null content asks for an Options panel.
    ZelvoConfigDialog (ZelvoSettings* settings, Component* content);
    ~ZelvoConfigDialog() override;

    void closeButtonPressed() override;
    // The framework's Escape only hides the window; it must close it like the button.
    bool escapeKeyPressed() override;

private:
    ZelvoSettings* settings;
    ZelvoConfigComponent* configComponent = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelvoConfigDialog)
};
