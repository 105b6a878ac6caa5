#pragma once

#include "engine/run/ZelvoConversionSettings.h"

// Conversion settings as plain values, for front ends and tests that keep no
// settings file. Set them before the worker starts; they do not change while it runs.
class ZelvoFixedSettings : public ZelvoConversionSettings
{
public:
    String encodeFormat { "flac" };
    int oggQuality = 1;
    int bufferSize = 4096;
    int outputAction = 2;
    bool keepTags = false;
    bool keepStoppedPart = true;

    String getEncodeFormat() const override  { return encodeFormat; }
    int getOggQuality() const override       { return oggQuality; }
    int getBufferSize() const override       { return bufferSize; }
    int getOutputAction() const override     { return outputAction; }
    bool getKeepTags() const override        { return keepTags; }
    bool getKeepStoppedPart() const override { return keepStoppedPart; }
};
