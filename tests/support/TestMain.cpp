#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test runs on a JUCE message thread, so change notifications and
// asynchronous calls behave as they do in the program.
int main (int argc, char** argv)
{
    // These tests need no display. Without one named the framework opens :0, which can be an
    // end-to-end test's virtual display that goes away mid-test and takes this process with it.
    setenv ("DISPLAY", ":65535", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
