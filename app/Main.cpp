#include "app/JUCEZelvo.h"

START_JUCE_APPLICATION (JUCEZelvo)
