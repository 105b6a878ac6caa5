/*
 * Checks how the window program's arguments are read: which action they lead to and which absolute
 * paths come out of them. The working folder is passed to the parser as a parameter, so no file
 * has to exist for these tests.
 */
#include "app/ZelvoCommandLine.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

namespace
{
using Action = ZelvoCommandLine::Action;
const File cwd ("/home/u/music");
} // namespace

TEST (ZelvoCommandLine, AnswersQuestionsAndRefusesUnknownOptions)
{
    struct Case { StringArray args; Action action; };
    const Case cases[] = {
        { {}, Action::openWindow },
        { { "--version" }, Action::printVersion },
        { { "a.wav", "--help" }, Action::printHelp },
        { { "-h" }, Action::printHelp },
        { { "--verbose", "a.wav" }, Action::badUsage },
        { { "-x" }, Action::badUsage },
    };
    for (auto& c : cases)
        EXPECT_EQ (c.action, ZelvoCommandLine::parse (c.args, cwd).action) << c.args.joinIntoString (" ");

    EXPECT_TRUE (ZelvoCommandLine::parse ({ "--verbose" }, cwd).problem.contains ("--verbose"));
    EXPECT_EQ (String ("Zelvo ") + JUCE_APPLICATION_VERSION_STRING + "\n", ZelvoCommandLine::versionText());
}

TEST (ZelvoCommandLine, TakesFilesInArgumentOrderAsAbsolutePaths)
{
    // After "--" nothing counts as an option, so "-d.ogg" and "--help" become files under cwd.
    // "../c.zip" is resolved against /home/u/music and gives /home/u/c.zip.
    const auto parsed = ZelvoCommandLine::parse ({ "b.wav", "/data/a song.flac", "../c.zip", "--", "-d.ogg", "--help" }, cwd);
    EXPECT_EQ (Action::openWindow, parsed.action);
    EXPECT_EQ (StringArray ({ "/home/u/music/b.wav", "/data/a song.flac", "/home/u/c.zip", "/home/u/music/-d.ogg",
                              "/home/u/music/--help" }),
               parsed.files);
}
