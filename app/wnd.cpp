#include "app/wnd.h"

#include <cstdio>
#include <cstdlib>

#include "engine/files/ZelvoOutputFile.h"
#include "ui/ZelvoMainComponent.h"
#include "ZelvoImages.h"

namespace
{
Array<Image> desktopIcons()
{
    using namespace ZelvoImages;
    return { ImageCache::getFromMemory (icon16_png, icon16_pngSize), ImageCache::getFromMemory (icon32_png, icon32_pngSize),
             ImageCache::getFromMemory (icon48_png, icon48_pngSize), ImageCache::getFromMemory (icon64_png, icon64_pngSize),
             ImageCache::getFromMemory (icon128_png, icon128_pngSize), ImageCache::getFromMemory (icon_png, icon_pngSize) };
}
} // namespace

wnd::wnd() : DocumentWindow ("Zelvo v2", Colours::white, DocumentWindow::allButtons, true),
             icons (desktopIcons())
{
    setTitleBarHeight (0);
    setVisible (true);
    setAlwaysOnTop (true);
    setBounds (Rectangle<int>::fromString (settings.getRectangle()));

    const auto alpha = settings.getWindowAlpha();
    if (alpha != 0.0)
        setBackgroundColour (Colours::white.withAlpha (jlimit (0.0f, 1.0f, (float) alpha)));

    setIcon (ImageCache::getFromMemory (ZelvoImages::icon_png, ZelvoImages::icon_pngSize));
    mainComponent = new ZelvoMainComponent (&settings);
    setContentOwned (mainComponent, false);

    mainComponent->onDialogOpened = [this] (Component& dialog)
    {
        desktopProperties.describeDialog (dialog, *this, icons);
    };
    mainComponent->onWorkerStuck = [this] { endWithStuckWorker(); };
    mainComponent->onRunEnded = [this] (const ZelvoRunSummary& summary, double seconds)
    {
        announcer.runEnded (summary, seconds);
    };
    // Last: setAlwaysOnTop gives the window a new native handle.
    desktopProperties.describeMainWindow (*this, icons);
}

wnd::~wnd()
{
    settings.setRectangle (getBounds().toString());
    // The content would otherwise outlive the settings member, and the worker reads them.
    clearContentComponent();
}

// Reached from the content's destruction in ~wnd, with the bounds already
// stored: the worker sits in a call that no stop reaches, and the quit must not
// wait on it, nor end it by force (that aborts the process). The process ends
// here as a quit would: settings written, no temporary file of ours left, exit
// code 0.
void wnd::endWithStuckWorker()
{
    Logger::writeToLog ("the worker does not end; quitting without it");
    settings.writeNow();
    ZelvoOutputFile::removeAllAndHold();
    std::fflush (nullptr);
    std::_Exit (0);
}

void wnd::openFiles (const StringArray& paths)
{
    mainComponent->openFiles (paths);
}

void wnd::moved()
{
    DocumentWindow::moved();
    desktopProperties.pinSize (*this);
}

void wnd::resized()
{
    DocumentWindow::resized();
    desktopProperties.pinSize (*this);
}

void wnd::closeButtonPressed()
{
    JUCEApplication::quit();
}
