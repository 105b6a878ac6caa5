/*
 * Checks the ways an option may be written, at the level of the parser, and the two questions that
 * need no input. The first tests call parse() and look at the message it returns and the
 * ConvertOptions it fills; the last one goes through run() and reads the streams.
 */
#include "app/convert/ConvertCommandLine.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace fixtures;

namespace
{
// An empty result means that the arguments were accepted. Otherwise it is the bare message,
// without the program name and the hint at --help that a full run prints around it.
String parsed (const StringArray& args, ConvertOptions& options)
{
    return ConvertCommandLine::parse (args, options);
}
} // namespace

TEST (ConvertOptionForms, NameEqualsValueMeansTheSameAsTwoArguments)
{
    ConvertOptions joined, apart;
    ASSERT_EQ (String(), parsed ({ "--format=ogg", "--ogg-quality=2", "--output-action=1", "--overwrite=yes", "a.wav" }, joined));
    ASSERT_EQ (String(), parsed ({ "--format", "ogg", "--ogg-quality", "2", "--output-action", "1", "--overwrite", "yes", "a.wav" }, apart));
    for (auto* o : { &joined, &apart })
    {
        EXPECT_EQ (String ("ogg"), o->format);
        // The fallback of -1 lies outside the valid values 0 to 2, so an option that was never set
        // fails the check.
        EXPECT_EQ (2, o->oggQuality.value_or (-1));
        EXPECT_EQ (1, o->outputAction.value_or (-1));
        EXPECT_TRUE (o->overwrite);
        EXPECT_EQ (StringArray ({ "a.wav" }), o->files);
    }

    // A value may hold "=" itself: only the first one splits.
    ConvertOptions o;
    // The value here is "ogg=x", which is refused as a format.
    EXPECT_EQ (String ("--format must be flac or ogg"), parsed ({ "--format=ogg=x", "a.wav" }, o));
}

TEST (ConvertOptionForms, RefusesWrongValuesInEitherForm)
{
    struct Case { StringArray args; const char* error; };
    const Case cases[] = {
        { { "--format=", "a.wav" }, "--format must be flac or ogg" },
        { { "--ogg-quality=3", "a.wav" }, "--ogg-quality must be 0, 1 or 2" },
        { { "--quiet=yes", "a.wav" }, "--quiet takes no value" },
        { { "--version=2" }, "--version takes no value" },
        { { "--colour=red", "a.wav" }, "unknown option --colour=red" },
        { { "--", "--format=ogg" }, "" },   // a file after "--"
    };
    for (auto& c : cases)
    {
        ConvertOptions o;
        EXPECT_EQ (String (c.error), parsed (c.args, o)) << c.args.joinIntoString (" ");
    }
}

TEST (ConvertOptionForms, VersionAndHelpNeedNoFiles)
{
    TempFolder settingsDir;
    const auto settingsFile = settingsDir / "zelvo.settings";
    std::ostringstream out, err;
    ConvertCommandLine commandLine (out, err, false);

    EXPECT_EQ (ConvertCommandLine::allConverted, commandLine.run ({ "--version" }, settingsFile));
    EXPECT_EQ (String ("zelvo-convert ") + JUCE_APPLICATION_VERSION_STRING + "\n", String (out.str()));

    // The same object answers both questions, so the version text must go before the help is read.
    out.str ({});
    EXPECT_EQ (ConvertCommandLine::allConverted, commandLine.run ({ "--help" }, settingsFile));
    const String help (out.str());
    EXPECT_TRUE (help.contains ("Settings file: " + settingsFile.getFullPathName())) << help;
    EXPECT_TRUE (help.contains ("64, 160 and 500 kbit/s")) << help;
    EXPECT_TRUE (help.contains ("--name=value")) << help;
    EXPECT_EQ (String(), String (err.str()));
}
