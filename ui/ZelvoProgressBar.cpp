/*
 * Keeps the last value given and repaints by comparing rounded figures, not the raw values.
 */
#include "ui/ZelvoProgressBar.h"

#include <utility>

ZelvoProgressBar::ZelvoProgressBar() : ProgressBar (unwatched) {}

void ZelvoProgressBar::setProgress (double newProgress)
{
    // At 128 pixels wide, 0.500 and 0.503 both give 50 percent and 64 pixels, so nothing is
    // redrawn; 0.504 gives 65 pixels and repaints.
    const auto looks = [this] (double p) { return std::make_pair (roundToInt (p * 100.0), roundToInt (p * getWidth())); };
    const bool changes = looks (newProgress) != looks (shown);
    shown = newProgress;

    if (changes)
        repaint();
}

void ZelvoProgressBar::paint (Graphics& g)
{
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shown, String (roundToInt (shown * 100.0)) + "%");
}

// Keeps the framework's bar from starting its timer.
void ZelvoProgressBar::visibilityChanged() {}
