#pragma once

// While one lives, every libFLAC stream decoder set up in this process hands on
// its frames with the first sample of the first channel changed by one, as a
// fault in memory or in the library would. The FLAC encoder's check of its own
// output decodes through such a decoder; this is how a test makes that check fail.
class FlacDecodeFault
{
public:
    FlacDecodeFault();
    ~FlacDecodeFault();

    FlacDecodeFault (const FlacDecodeFault&) = delete;
    FlacDecodeFault& operator= (const FlacDecodeFault&) = delete;
};
