/*
 * Decides, before any window exists, whether this start prints text, hands its files to a running
 * window or becomes the window itself. main parses the arguments, checks the display and tries
 * InstanceSocket, and enters the framework's main only when none of these ended the start.
 * startFiles carries the list across that call, because createZelvo takes no arguments.
 */
#include "app/InstanceSocket.h"
#include "app/JUCEZelvo.h"
#include "app/X11WindowProperties.h"
#include "app/ZelvoCommandLine.h"
#include "engine/run/ZelvoMemory.h"
#include "settings/ZelvoSettings.h"

#include <iostream>

namespace
{
// The files of this start, for the application object the framework creates.
StringArray startFiles;

JUCEApplicationBase* createZelvo()
{
    return new JUCEZelvo (startFiles);
}

enum ExitCode { ok = 0, noDisplay = 1, badUsage = 2 };
} // namespace

int main (int argc, char* argv[])
{
    ZelvoMemory::keepFreedMemory();
    StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (String::fromUTF8 (argv[i]));

    const auto parsed = ZelvoCommandLine::parse (args, File::getCurrentWorkingDirectory());

    switch (parsed.action)
    {
        case ZelvoCommandLine::Action::printVersion: std::cout << ZelvoCommandLine::versionText(); return ok;
        case ZelvoCommandLine::Action::printHelp:    std::cout << ZelvoCommandLine::usage(); return ok;
        case ZelvoCommandLine::Action::badUsage:
            std::cerr << "Zelvo: " << parsed.problem << "\n" << ZelvoCommandLine::usage();
            return badUsage;
        case ZelvoCommandLine::Action::openWindow:   break;
    }

    // Without this the framework would wait for a display that never comes.
    const auto problem = X11WindowProperties::displayProblem();

    if (problem.isNotEmpty())
    {
        std::cerr << problem << std::endl;
        return noDisplay;
    }

    // A start without a display has already returned 1 here, so it hands nothing over even when a
    // window is running.
    if (! parsed.files.isEmpty())
    {
        const auto sent = InstanceSocket::send (InstanceSocket::defaultPath (ZelvoSettings::defaultFile()), parsed.files);

        if (sent.delivery == InstanceSocket::Delivery::delivered)
            return ok;

        // noWindow and refused go on without a message: this start simply opens its own window
        // with the same files.
        if (sent.delivery == InstanceSocket::Delivery::failed)
            std::cerr << "Zelvo: " << sent.problem << "; opening a window of its own" << std::endl;
    }

    // Set before the framework's main, which calls createZelvo through createInstance.
    startFiles = parsed.files;
    JUCEApplicationBase::createInstance = &createZelvo;
    return JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
