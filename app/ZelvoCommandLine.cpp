/*
 * Sorts the arguments from left to right into files and options. The first option other than "--"
 * decides the result at once, and files collected before it are dropped: "a.wav --version" only
 * prints the version.
 */
#include "app/ZelvoCommandLine.h"

#include "engine/files/ZelvoPaths.h"

ZelvoCommandLine::Parsed ZelvoCommandLine::parse (const StringArray& args, const File& workingDirectory)
{
    Parsed parsed;
    bool optionsEnded = false;

    for (auto& a : args)
    {
        // A lone "-" counts as a file name, and so does everything after the first "--": "--
        // -a.wav" adds the file -a.wav.
        if (optionsEnded || ! a.startsWith ("-") || a == "-")
            parsed.files.add (ZelvoPaths::fromArgument (workingDirectory, a).getFullPathName());
        else if (a == "--")
            optionsEnded = true;
        else if (a == "--version")
            return { Action::printVersion, {}, {} };
        else if (a == "--help" || a == "-h")
            return { Action::printHelp, {}, {} };
        else
            return { Action::badUsage, {}, "unknown option " + a };
    }

    // With no arguments the action is still openWindow and the file list is empty.
    return parsed;
}

String ZelvoCommandLine::usage()
{
    return "usage: Zelvo [FILE...]\n"
           "Opens Zelvo's window. WAV, FLAC, Ogg Vorbis and ZIP files given here are converted as if\n"
           "dropped on the window; when a Zelvo window is already running, they go to that one.\n"
           "zelvo-convert converts without a window.\n"
           "  --help     this text\n"
           "  --version  the version\n";
}

String ZelvoCommandLine::versionText()
{
    return String ("Zelvo ") + JUCE_APPLICATION_VERSION_STRING + "\n";
}
