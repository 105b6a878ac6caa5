#include "app/JUCEZelvo.h"

#include "app/wnd.h"

JUCEZelvo::JUCEZelvo() = default;
JUCEZelvo::~JUCEZelvo() = default;

void JUCEZelvo::initialise (const String&)
{
    LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    mainWindow = std::make_unique<wnd>();
    quitSignals = std::make_unique<SystemQuitSignals>();
}

void JUCEZelvo::shutdown()
{
    quitSignals.reset();
    mainWindow.reset();
    LookAndFeel::setDefaultLookAndFeel (nullptr);
}
