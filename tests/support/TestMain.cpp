#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test runs on a JUCE message thread, so change notifications and
// asynchronous calls behave as they do in the program.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
