#include "app/JUCEZelvo.h"

#include "app/wnd.h"

JUCEZelvo::JUCEZelvo (const StringArray& filesToOpen) : startFiles (filesToOpen) {}
JUCEZelvo::~JUCEZelvo() = default;

void JUCEZelvo::initialise (const String&)
{
    LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    mainWindow = std::make_unique<wnd>();
    quitSignals = std::make_unique<SystemQuitSignals>();

    // Runs on the socket's thread; a window that is closing takes nothing, and the
    // sender then opens a window of its own.
    auto receive = [window = Component::SafePointer<wnd> (mainWindow.get())] (const StringArray& paths)
    {
        return MessageManager::callAsync ([window, paths]
        {
            if (window != nullptr)
                window->openFiles (paths);
        });
    };
    instanceSocket = std::make_unique<InstanceSocket> (InstanceSocket::defaultPath (ZelvoSettings::defaultFile()), receive);
    const auto listening = instanceSocket->listen();

    if (listening.state == InstanceSocket::Listening::failed)
        Logger::writeToLog ("files from other starts can't reach this window: " + listening.problem);

    if (! startFiles.isEmpty())
        mainWindow->openFiles (startFiles);
}

void JUCEZelvo::shutdown()
{
    instanceSocket.reset();
    quitSignals.reset();
    mainWindow.reset();
    LookAndFeel::setDefaultLookAndFeel (nullptr);
}
