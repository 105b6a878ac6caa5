// libFuzzer target: any bytes as a WAV, FLAC or Ogg source (the first byte chooses the
// conversion).
// A conversion may fail, but it must end without a crash, a hang or a sanitizer report.

#include "engine/run/ZelvoFixedSettings.h"
#include "engine/audio/ZelvoTranscoder.h"

namespace
{
class NeverStops : public ZelvoTranscoder::Host
{
public:
    void setPosition (int64, int64) override {}
    void setProgress (float) override {}
    void notify() override {}
    bool shouldStop() override  { return false; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ZelvoFixedSettings settings;
    static NeverStops host;
    static ZelvoTranscoder* transcoder = new ZelvoTranscoder (settings, host);

    if (size < 1)
        return 0;

    MemoryInputStream in (data + 1, size - 1, false);
    MemoryOutputStream out;

    switch (data[0] % 4)
    {
        case 0:  transcoder->wav2flac (in, out); break;
        case 1:  transcoder->wav2ogg (in, out); break;
        case 2:  transcoder->flac2wav (in, out); break;
        default: transcoder->ogg2wav (in, out); break;
    }

    return 0;
}
