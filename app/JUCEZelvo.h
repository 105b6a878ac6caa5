#pragma once

#include "app/InstanceSocket.h"
#include "app/SystemQuitSignals.h"
#include "app/WindowHandOver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

using namespace juce;

class wnd;

// The application: builds the one window at start and deletes it after the message
// loop, which is when the settings reach the disk. The window takes the files this
// start was given, and those that later starts hand over through the socket.
class JUCEZelvo : public JUCEApplication
{
public:
    explicit JUCEZelvo (const StringArray& filesToOpen);
    ~JUCEZelvo() override;

    void initialise (const String& commandLine) override;
    void shutdown() override;
    const String getApplicationName() override       { return "Zelvo"; }
    const String getApplicationVersion() override    { return "1.0"; }
    bool moreThanOneInstanceAllowed() override       { return true; }
    void anotherInstanceStarted (const String&) override {}

private:
    // The framework's default look is dark; Zelvo's windows are white with black text.
    LookAndFeel_V4 lookAndFeel { LookAndFeel_V4::getLightColourScheme() };
    std::unique_ptr<wnd> mainWindow;
    std::unique_ptr<SystemQuitSignals> quitSignals;
    std::unique_ptr<WindowHandOver> handOver;
    std::unique_ptr<InstanceSocket> instanceSocket;
    const StringArray startFiles;
};
