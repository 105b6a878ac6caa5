/*
 * Feeds left-justified samples to libFLAC's stream encoder and sends its bytes to the writer's
 * output stream. write() shifts each block down to the stream's depth, the encoder calls back into
 * Library to write, seek and tell, and finish() closes the encoding. The first failure stays in
 * `error`, and write() takes no samples after it. A writer is usable only through create(), which
 * starts the encoder.
 */
#include "engine/audio/ZelvoFlacWriter.h"

#include <FLAC/stream_encoder.h>

struct ZelvoFlacWriter::Library
{
    explicit Library (ZelvoFlacWriter& o) : owner (o), encoder (FLAC__stream_encoder_new()) {}
    ~Library()
    {
        if (encoder != nullptr)
            FLAC__stream_encoder_delete (encoder);
    }

    FLAC__StreamEncoderInitStatus init()
    {
        // A failed allocation in the constructor shows up here, and create() words this status as
        // a lack of memory.
        if (encoder == nullptr)
            return FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;

        // libFLAC takes settings only before the encoder is initialised, so they all precede the
        // init call.
        FLAC__stream_encoder_set_verify (encoder, true);
        FLAC__stream_encoder_set_channels (encoder, owner.numChannels);
        FLAC__stream_encoder_set_bits_per_sample (encoder, owner.bitsPerSample);
        FLAC__stream_encoder_set_sample_rate (encoder, (uint32_t) owner.sampleRate);
        // The null is the metadata callback: with seek and tell given, libFLAC goes back and
        // updates the header itself. `this` returns to the callbacks as `data`.
        auto status = FLAC__stream_encoder_init_stream (encoder, write, seek, tell, nullptr, this);

        // Depths such as 15 bits and rates past 655 kHz are FLAC all the same, outside
        // the subset that some hardware players are limited to.
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE)
        {
            // A refused init leaves the encoder uninitialised, so the setting can still change and
            // init can be tried again.
            FLAC__stream_encoder_set_streamable_subset (encoder, false);
            status = FLAC__stream_encoder_init_stream (encoder, write, seek, tell, nullptr, this);
        }

        return status;
    }

    static OutputStream& out (void* data)  { return *static_cast<Library*> (data)->owner.output; }

    static FLAC__StreamEncoderWriteStatus write (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                 uint32_t, uint32_t, void* data)
    {
        return out (data).write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    static FLAC__StreamEncoderSeekStatus seek (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
    {
        return out (data).setPosition ((int64) offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                       : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }

    // The encoder notes through this where its header lies in the output, and seeks back there
    // when it finishes.
    static FLAC__StreamEncoderTellStatus tell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) out (data).getPosition();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    ZelvoFlacWriter& owner;
    FLAC__StreamEncoder* encoder;
};

// `channels` has one pointer more than there are channels, all cleared; write() sets the others
// and leaves the last one null.
ZelvoFlacWriter::ZelvoFlacWriter (OutputStream* out, double rate, unsigned int channelCount, unsigned int bits)
    : AudioFormatWriter (out, "FLAC file", rate, channelCount, bits),
      library (std::make_unique<Library> (*this)),
      channels (channelCount + 1, true)
{
}

std::unique_ptr<ZelvoFlacWriter> ZelvoFlacWriter::create (OutputStream* out, double rate, unsigned int channelCount,
                                                          unsigned int bits, String& refusal)
{
    // The constructor is private, so make_unique can't reach it.
    std::unique_ptr<ZelvoFlacWriter> writer (new ZelvoFlacWriter (out, rate, channelCount, bits));
    const auto status = writer->library->init();

    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return writer;

    refusal = status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                ? String ("not enough memory to encode FLAC")
                : "FLAC can't be written for " + String (channelCount) + " channels of " + String (bits) + " bits at "
                      + String (rate, 0) + " Hz";
    // The base class deletes `output` in its destructor, so it must be cleared before this writer
    // goes. `finished` then keeps our own destructor from finishing an encoder that never started
    // and flushing a null stream.
    writer->output = nullptr;   // the stream stays the caller's
    writer->finished = true;
    return nullptr;
}

// Runs before the base class deletes the output, which the encoder's last writes still need. The
// result is lost here, so a caller who must know of a failure calls finish() first.
ZelvoFlacWriter::~ZelvoFlacWriter()
{
    finish();
}

bool ZelvoFlacWriter::write (const int** samples, int numSamples)
{
    if (error.isNotEmpty())
        return false;

    // The buffer only grows. The channel pointers are set anew each time, since realloc may move
    // the block and the distance between channels changes.
    if (numSamples > blockFrames)
    {
        block.realloc ((size_t) numChannels * (size_t) numSamples);
        blockFrames = numSamples;

        for (size_t c = 0; c < numChannels; ++c)
            channels[c] = block + c * (size_t) blockFrames;
    }

    // At 24 bits `shift` is 8 and `below` is 0xff; at 32 bits both are 0, so samples pass
    // unchanged and the check below can't fail.
    const auto shift = 32 - (int) bitsPerSample;
    const auto below = (uint32) ((1ull << shift) - 1);
    uint32 used = 0;

    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto* src = samples[c];
        auto* dest = channels[c];

        for (int i = 0; i < numSamples; ++i)
        {
            // Gathers the bits of all samples, so that one test after the loops covers the whole
            // block.
            used |= (uint32) src[i];
            dest[i] = src[i] >> shift;
        }
    }

    // Tested before encoding, so nothing of a refused block reaches the encoder. At 16 bits the
    // sample 0x00010080 leaves 0x80 under the mask 0xffff and is refused.
    if ((used & below) != 0)
    {
        error = "the samples hold more than the " + String (bitsPerSample) + " bits their header gives";
        return false;
    }

    // libFLAC gathers samples into frames of its own, so a failure here can stem from samples of
    // an earlier call.
    if (! FLAC__stream_encoder_process (library->encoder, channels, (uint32_t) numSamples))
        failWithEncoderState();

    return error.isEmpty();
}

bool ZelvoFlacWriter::finish()
{
    // A repeated call, such as the destructor's after the caller's, only gives the first result
    // again.
    if (finished)
        return error.isEmpty();

    finished = true;

    // The encoder's last frames, and their check, come with its finish.
    if (! FLAC__stream_encoder_finish (library->encoder) && error.isEmpty())
        failWithEncoderState();

    output->flush();
    return error.isEmpty();
}

void ZelvoFlacWriter::failWithEncoderState()
{
    const auto state = FLAC__stream_encoder_get_state (library->encoder);

    switch (state)
    {
        case FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA:
        {
            FLAC__uint64 sample = 0;
            uint32_t frame = 0, channel = 0, inFrame = 0;
            FLAC__int32 expected = 0, got = 0;
            FLAC__stream_encoder_get_verify_decoder_error_stats (library->encoder, &sample, &frame, &channel, &inFrame,
                                                                 &expected, &got);
            // libFLAC counts channels from 0; the message counts from 1.
            error = "the FLAC encoder's check of its own output failed: sample " + String ((int64) sample)
                  + " of channel " + String (channel + 1) + " decodes as " + String (got) + ", not "
                  + String (expected);
            break;
        }
        case FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR:
            error = "the FLAC encoder's check of its own output failed: the output can't be decoded";
            break;
        // A callback that returns an error, as write() does when the stream takes no more, puts
        // the encoder into the client error state.
        case FLAC__STREAM_ENCODER_CLIENT_ERROR:
        case FLAC__STREAM_ENCODER_IO_ERROR:
            error = "can't write the output";
            break;
        case FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR:
            error = "not enough memory to encode FLAC";
            break;
        default:
            error = "the FLAC encoder failed: " + String (FLAC__StreamEncoderStateString[state]);
            break;
    }
}
