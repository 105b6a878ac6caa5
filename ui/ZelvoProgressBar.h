#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

using namespace juce;

// The framework's progress bar, drawn as it draws it, but told of each change
// instead of watching a value: the framework's bar wakes the program every 30 ms
// as long as it is on screen, and for ever once full, which on two cores takes
// time from the conversions it shows.
class ZelvoProgressBar : public ProgressBar
{
public:
    ZelvoProgressBar();

    // 0 to 1; repaints only when what it shows changes.
    void setProgress (double newProgress);

protected:
    void paint (Graphics& g) override;
    void visibilityChanged() override;

private:
    double unwatched = 0.0;   // the framework's bar needs a value to watch, and never sees it change
    double shown = 0.0;

    JUCE_DECLARE_NON_COPYABLE (ZelvoProgressBar)
};
