/*
 * Slips a one-bit fault into decoded FLAC audio. The function below shares its name with libFLAC's
 * own, so calls that set up a stream decoder land here first; while armed, it stores the caller's
 * write callback and passes on one that alters a sample before calling the stored one.
 */
#include "FlacDecodeFault.h"

#include <FLAC/stream_decoder.h>

#include <atomic>
#include <dlfcn.h>

namespace
{
std::atomic<bool> armed { false };
// The encoder's check passes the same callback for every decoder it sets up.
FLAC__StreamDecoderWriteCallback realWrite = nullptr;

FLAC__StreamDecoderWriteStatus changeFirstSample (const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* data)
{
    // Flipping the lowest bit moves the value by one either way: 0 becomes 1, 5 becomes 4.
    const_cast<FLAC__int32*> (buffer[0])[0] ^= 1;
    return realWrite (decoder, frame, buffer, data);
}
} // namespace

FlacDecodeFault::FlacDecodeFault()   { armed = true; }
FlacDecodeFault::~FlacDecodeFault()  { armed = false; }

// Takes the place of the library's own function, for the library's calls too.
extern "C" FLAC__StreamDecoderInitStatus FLAC__stream_decoder_init_stream (
    FLAC__StreamDecoder* decoder, FLAC__StreamDecoderReadCallback read, FLAC__StreamDecoderSeekCallback seek,
    FLAC__StreamDecoderTellCallback tell, FLAC__StreamDecoderLengthCallback length, FLAC__StreamDecoderEofCallback eof,
    FLAC__StreamDecoderWriteCallback write, FLAC__StreamDecoderMetadataCallback metadata,
    FLAC__StreamDecoderErrorCallback error, void* data)
{
    using Init = decltype (&FLAC__stream_decoder_init_stream);
    // RTLD_NEXT finds the definition after this one; calling by name would recurse.
    static const auto library = reinterpret_cast<Init> (dlsym (RTLD_NEXT, "FLAC__stream_decoder_init_stream"));

    if (armed)
    {
        realWrite = write;
        write = changeFirstSample;
    }

    return library (decoder, read, seek, tell, length, eof, write, metadata, error, data);
}
