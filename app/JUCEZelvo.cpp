#include "app/JUCEZelvo.h"

#include "app/wnd.h"

JUCEZelvo::JUCEZelvo (const StringArray& filesToOpen) : startFiles (filesToOpen) {}
JUCEZelvo::~JUCEZelvo() = default;

void JUCEZelvo::initialise (const String&)
{
    LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    mainWindow = std::make_unique<wnd>();
    quitSignals = std::make_unique<SystemQuitSignals>();

    // A window that is closing takes nothing, and the sender then opens a window of its own.
    handOver = std::make_unique<WindowHandOver> ([window = Component::SafePointer<wnd> (mainWindow.get())] (const StringArray& paths)
    {
        if (window == nullptr)
            return false;

        window->openFiles (paths);
        return true;
    });
    auto receive = [&taker = *handOver] (const StringArray& paths) { return taker.handOver (paths); };
    instanceSocket = std::make_unique<InstanceSocket> (InstanceSocket::defaultPath (ZelvoSettings::defaultFile()), receive);
    const auto listening = instanceSocket->listen();

    if (listening.state == InstanceSocket::Listening::failed)
        Logger::writeToLog ("files from other starts can't reach this window: " + listening.problem);

    if (! startFiles.isEmpty())
        mainWindow->openFiles (startFiles);
}

void JUCEZelvo::shutdown()
{
    // A hand-over waiting for this thread would hold the socket's thread until its time ran out.
    handOver->close();
    instanceSocket.reset();
    handOver.reset();
    quitSignals.reset();
    mainWindow.reset();
    LookAndFeel::setDefaultLookAndFeel (nullptr);
}
