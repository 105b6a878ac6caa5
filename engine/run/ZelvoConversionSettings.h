#pragma once

#include <juce_core/juce_core.h>

using namespace juce;

// The values a conversion reads from whoever configures the engine. They are read
// live, while the worker runs: the window's Options dialog may change them between
// two files or two archive entries, so implementations must be safe to read from
// the worker thread while the message thread writes.
class ZelvoConversionSettings
{
public:
    virtual ~ZelvoConversionSettings() = default;

    // "flac" or "ogg": what a WAV becomes.
    virtual String getEncodeFormat() const = 0;
    // 0, 1 or 2: Vorbis quality 0.0, 0.5 or 1.0.
    virtual int getOggQuality() const = 0;
    // Sample frames per block; read once per conversion.
    virtual int getBufferSize() const = 0;
    // 0 or 2: pack an archive's outputs into NAME.zelvo.zip; other values: don't.
    virtual int getOutputAction() const = 0;
    // Whether a source's tags are carried over to its output; read once per conversion.
    virtual bool getKeepTags() const = 0;
    // Whether a conversion cut short by a stop leaves the part written so far as a
    // complete, shorter target where it replaces nothing (the window's rule), or
    // nothing at all (a script must never take a cut-short file for a whole one).
    virtual bool getKeepStoppedPart() const  { return true; }
};
