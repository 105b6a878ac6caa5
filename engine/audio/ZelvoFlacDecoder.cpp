#include "engine/audio/ZelvoFlacDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <limits>

namespace
{
String damage (FLAC__StreamDecoderErrorStatus status, int64 position)
{
    const auto at = String (position);

    switch (status)
    {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            return "the FLAC stream is damaged after sample " + at + ": bytes that belong to no frame";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            return "the FLAC stream has a damaged frame header after sample " + at;
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            return "the FLAC stream has a damaged frame at sample " + at + ": its checksum does not match";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            return "the FLAC stream can't be decoded after sample " + at + ": it uses codings that do not exist";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
            return "a metadata block of the FLAC file is damaged: its length does not fit its content";
    }

    return "the FLAC stream is damaged after sample " + at;
}

// A frame that disagrees with the header: at the start the header is wrong,
// later the stream changes.
String changed (const char* what, const String& unit, int64 expected, int64 found, int64 position)
{
    if (position == 0)
        return "the FLAC header says " + String (expected) + unit + ", its frames hold " + String (found);

    return "the FLAC stream changes its " + String (what) + " from " + String (expected) + " to " + String (found)
         + " at sample " + String (position);
}
} // namespace

struct ZelvoFlacDecoder::Library
{
    explicit Library (ZelvoFlacDecoder& o) : owner (o), decoder (FLAC__stream_decoder_new()) {}
    ~Library()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    // The audio's MD5 signature is not the library's to check: its hash would run
    // on the decoding thread (see ZelvoSignatureCheck).
    bool init()
    {
        return decoder != nullptr
            && FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, eof, write, metadata, error, this)
                   == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    bool atEnd() const  { return FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM; }

    static InputStream& in (void* data)  { return static_cast<Library*> (data)->owner.source; }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte* buffer, size_t* bytes, void* data)
    {
        auto& library = *static_cast<Library*> (data);
        auto& source = library.owner.source;

        if (*bytes == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        const auto position = source.getPosition();
        const auto got = source.read (buffer, (int) jmin (*bytes, (size_t) std::numeric_limits<int>::max()));

        if (got < 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        library.hideSampleCount (buffer, position, got);
        library.readPastEnd = got == 0;
        *bytes = (size_t) got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    // The library stops at the header's sample count where it has one, so a
    // header that understates the length would cut the audio short, and frames
    // past it would go unchecked. It gets the count as unknown; we keep it.
    void hideSampleCount (FLAC__byte* buffer, int64 position, int count) const
    {
        if (sampleCountAt < 0)
            return;

        for (auto i = jmax (sampleCountAt, position); i < jmin (sampleCountAt + sampleCountBytes, position + count); ++i)
            buffer[i - position] &= (FLAC__byte) (i == sampleCountAt ? 0xf0 : 0);   // 36 bits, from the first byte's low half
    }

    // Where STREAMINFO's sample count is: after "fLaC" and the block's header,
    // behind an ID3v2 tag where one comes first; -1 where the stream looks otherwise.
    void findSampleCount()
    {
        auto& source = owner.source;
        const auto start = source.getPosition();
        auto at = start;
        uint8 id3[10] {};

        if (source.read (id3, sizeof (id3)) == (int) sizeof (id3) && memcmp (id3, "ID3", 3) == 0)
            at += (int64) sizeof (id3) + ((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 | (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f));

        uint8 head[(size_t) (streamInfoSampleCountOffset + sampleCountBytes)] {};
        const bool isStreamInfo = source.setPosition (at) && source.read (head, sizeof (head)) == (int) sizeof (head)
                               && memcmp (head, "fLaC", 4) == 0 && (head[4] & 0x7f) == FLAC__METADATA_TYPE_STREAMINFO;
        source.setPosition (start);

        if (! isStreamInfo)
            return;

        sampleCountAt = at + streamInfoSampleCountOffset;
        const auto* count = head + streamInfoSampleCountOffset;
        owner.headerLength = (int64) (count[0] & 0x0f) << 32 | (int64) count[1] << 24 | (int64) count[2] << 16
                           | (int64) count[3] << 8 | (int64) count[4];
    }

    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        static_cast<Library*> (data)->readPastEnd = false;
        return in (data).setPosition ((int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                      : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) in (data).getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data)
    {
        const auto total = in (data).getTotalLength();

        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

        *bytes = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    // The library asks before every read. A file stream answers with a stat of the
    // file each time; a read that found nothing says the same (as feof would).
    static FLAC__bool eof (const FLAC__StreamDecoder*, void* data)  { return static_cast<Library*> (data)->readPastEnd; }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data)
    {
        const auto& h = frame->header;
        return static_cast<Library*> (data)->owner.takeFrame ({ (int) h.channels, (int) h.sample_rate, h.bits_per_sample,
                                                                (int) h.blocksize }, buffer)
                 ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        auto& library = *static_cast<Library*> (data);
        auto& owner = library.owner;
        const auto& info = block->data.stream_info;
        owner.sawStreamInfo = true;
        owner.numChannels = (int) info.channels;
        owner.sampleRate = (int) info.sample_rate;
        owner.bitsPerSample = info.bits_per_sample;
        std::copy (std::begin (info.md5sum), std::end (info.md5sum), owner.signature.begin());

        if (library.sampleCountAt < 0)
            owner.headerLength = (int64) info.total_samples;
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& owner = static_cast<Library*> (data)->owner;

        // Past the header's sample count, bytes that are no clean frame are a
        // trailing tag or junk, as the library itself would take them.
        if (owner.headerLength > 0 && owner.framesDelivered >= owner.headerLength)
            owner.pastEnd = true;
        else if (owner.lostSyncAt >= 0)
            owner.fail (damage (FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC, owner.lostSyncAt));
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
            owner.lostSyncAt = owner.framesDelivered;
        else
            owner.fail (damage (status, owner.framesDelivered));
    }

    // "fLaC" (4), the block header (4), then 13 bytes into STREAMINFO.
    static constexpr int64 streamInfoSampleCountOffset = 21;
    static constexpr int64 sampleCountBytes = 5;

    ZelvoFlacDecoder& owner;
    FLAC__StreamDecoder* decoder;
    int64 sampleCountAt = -1;
    bool readPastEnd = false;
};

ZelvoFlacDecoder::ZelvoFlacDecoder (InputStream& s) : source (s), library (std::make_unique<Library> (*this))
{
    library->findSampleCount();

    if (! library->init())
    {
        error = "not enough memory to decode FLAC";
        return;
    }

    const bool read = FLAC__stream_decoder_process_until_end_of_metadata (library->decoder);

    // Garbage makes the library lose its sync too: without a header it is no FLAC file at all.
    if (! sawStreamInfo)
    {
        error = "not a readable FLAC file";
        return;
    }

    if (error.isNotEmpty())
        return;

    const auto state = FLAC__stream_decoder_get_state (library->decoder);

    if (state == FLAC__STREAM_DECODER_ABORTED)
    {
        error = "the FLAC file can't be read";
        return;
    }

    // The library gives up on some blocks without a word, and a length too long
    // takes it past the audio to the end of the file.
    if (! read || state == FLAC__STREAM_DECODER_END_OF_STREAM)
    {
        error = damage (FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA, 0);
        return;
    }

    open = true;
}

ZelvoFlacDecoder::~ZelvoFlacDecoder() = default;

void ZelvoFlacDecoder::fail (const String& why)
{
    // The first damage is the one to tell: what follows it is its consequence.
    if (error.isEmpty())
        error = why;
}

int64 ZelvoFlacDecoder::estimateLength() const
{
    const auto position = source.getPosition();
    const auto total = source.getTotalLength();

    if (framesDelivered <= 0 || position <= 0 || total <= position)
        return jmax (headerLength, framesDelivered);

    return jmax (headerLength, (int64) ((double) framesDelivered * (double) total / (double) position));
}

bool ZelvoFlacDecoder::takeFrame (const FrameLayout& header, const int32* const* samples)
{
    // A frame after damage is the library's silence in place of a broken one, or worse.
    if (error.isNotEmpty() || pastEnd)
        return false;

    // Bytes that belong to no frame end a stream cut off within a frame, or one
    // with a tag behind it; only a frame after them makes them damage.
    if (lostSyncAt >= 0)
    {
        fail (damage (FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC, lostSyncAt));
        return false;
    }

    if (header.channels != numChannels)
        fail (changed ("channel count", " channels", numChannels, header.channels, framesDelivered));
    else if (header.sampleRate != sampleRate)
        fail (changed ("sample rate", " Hz", sampleRate, header.sampleRate, framesDelivered));
    else if (header.bits != bitsPerSample)
        fail (changed ("bits per sample", " bits per sample", bitsPerSample, header.bits, framesDelivered));

    if (error.isNotEmpty())
        return false;

    const auto frames = header.frames;

    const auto direct = jmin (frames, targetRoom - targetFilled);
    const auto rest = frames - direct;
    jassert (bufferedCount == 0);   // a frame is decoded only once the last one is used up

    if (rest > bufferedCapacity)
    {
        buffered.malloc ((size_t) numChannels * (size_t) rest);
        bufferedCapacity = rest;
    }

    // Left-justified, as integer writers take samples of every depth.
    const auto shift = 32 - (int) bitsPerSample;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* src = samples[c];

        if (direct > 0)
        {
            auto* dest = target[c] + targetFilled;

            for (int i = 0; i < direct; ++i)
                dest[i] = (int) ((uint32) src[i] << shift);
        }

        auto* spill = buffered + (size_t) c * (size_t) bufferedCapacity;

        for (int i = 0; i < rest; ++i)
            spill[i] = (int) ((uint32) src[direct + i] << shift);
    }

    targetFilled += direct;
    bufferedStart = 0;
    bufferedCount = rest;
    framesDelivered += frames;
    return true;
}

bool ZelvoFlacDecoder::ended()
{
    finished = finished || pastEnd || library->atEnd();
    return finished;
}

int ZelvoFlacDecoder::takeBuffered (int* const* channels, int offset, int frames)
{
    const auto n = jmin (frames, bufferedCount);

    if (n <= 0)
        return 0;

    for (int c = 0; c < numChannels; ++c)
        memcpy (channels[c] + offset, buffered + (size_t) c * (size_t) bufferedCapacity + (size_t) bufferedStart,
                (size_t) n * sizeof (int));

    bufferedStart += n;
    bufferedCount -= n;
    return n;
}

bool ZelvoFlacDecoder::decodeFrame()
{
    const bool decoded = FLAC__stream_decoder_process_single (library->decoder);

    if (error.isNotEmpty())
        return false;

    // A frame cut off by the end of the file is dropped: the stream ends before it.
    if (! decoded && ! ended())
    {
        fail ("the FLAC file can't be read");
        return false;
    }

    return true;
}

ZelvoFlacDecoder::ReadEnd ZelvoFlacDecoder::read (int* const* channels, int frames, int& decoded)
{
    decoded = 0;

    if (! open || error.isNotEmpty())
        return ReadEnd::failed;

    target = channels;
    targetRoom = frames;
    targetFilled = takeBuffered (channels, 0, frames);
    auto end = ReadEnd::filled;

    while (targetFilled < frames)
    {
        if (ended())
        {
            end = error.isEmpty() ? ReadEnd::streamEnded : ReadEnd::failed;
            break;
        }

        if (! decodeFrame())
        {
            end = ReadEnd::failed;
            break;
        }
    }

    decoded = targetFilled;
    target = nullptr;
    targetRoom = targetFilled = 0;
    return end;
}

ZelvoFlacDecoder::ReadEnd ZelvoFlacDecoder::checkForMore()
{
    if (! open || error.isNotEmpty())
        return ReadEnd::failed;

    while (bufferedCount == 0)
    {
        if (ended())
            return error.isEmpty() ? ReadEnd::streamEnded : ReadEnd::failed;

        if (! decodeFrame())
            return ReadEnd::failed;
    }

    return ReadEnd::filled;
}
