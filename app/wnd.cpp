#include "app/wnd.h"

#include "ui/ZelvoMainComponent.h"
#include "ZelvoImages.h"

wnd::wnd() : DocumentWindow ("Zelvo v2", Colours::white, DocumentWindow::allButtons, true)
{
    setTitleBarHeight (0);
    setVisible (true);
    setAlwaysOnTop (true);
    setBounds (Rectangle<int>::fromString (settings.getRectangle()));

    const auto alpha = settings.getWindowAlpha();
    if (alpha != 0.0)
        setBackgroundColour (Colours::white.withAlpha (jlimit (0.0f, 1.0f, (float) alpha)));

    setIcon (ImageCache::getFromMemory (ZelvoImages::icon_png, ZelvoImages::icon_pngSize));
    setContentOwned (new ZelvoMainComponent (&settings), false);
}

wnd::~wnd()
{
    settings.setRectangle (getBounds().toString());
    // The content would otherwise outlive the settings member, and the worker reads them.
    clearContentComponent();
}

void wnd::closeButtonPressed()
{
    JUCEApplication::quit();
}
