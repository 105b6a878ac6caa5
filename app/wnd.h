#pragma once

#include "app/X11WindowProperties.h"
#include "app/ZelvoRunAnnouncer.h"
#include "settings/ZelvoSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace juce;

class ZelvoMainComponent;

// The main window: small, always on top, no title bar. It owns the settings, so they
// live exactly as long as the window and are written when it goes.
class wnd : public DocumentWindow
{
public:
    wnd();
    ~wnd() override;

    void closeButtonPressed() override;
    void moved() override;
    void resized() override;

    // Files handed to this window: converted as a drop would be.
    void openFiles (const StringArray& paths);

private:
    // The last way out of a quit whose worker cannot be stopped.
    [[noreturn]] void endWithStuckWorker();

    ZelvoSettings settings;
    ZelvoMainComponent* mainComponent = nullptr;   // owned as the content
    Array<Image> icons;
    X11WindowProperties desktopProperties;
    ZelvoRunAnnouncer announcer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (wnd)
};
