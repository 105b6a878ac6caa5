#include "engine/archive/ZelvoEntryDecoder.h"

#include <zip.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace
{
const int lzmaMethod = 14, zstdMethod = 93, xzMethod = 95;
const size_t inputBlockBytes = 65536;

// A hostile header may ask for any window: past this the entry is refused, so
// that a few threads at once still fit in memory. Its zstd and xz equivalents.
const uint64 mostWindowBytes = (uint64) 256 << 20;
const int mostZstdWindowLog = 28;
static_assert (((uint64) 1 << mostZstdWindowLog) == mostWindowBytes);
const uint64 xzMemoryLimit = mostWindowBytes + ((uint64) 1 << 20);   // the window and the decoder's tables

// In front of the LZMA data: the version of the packer's library (2 bytes), the
// size of the properties (2 bytes) and the properties: lc/lp/pb in one byte,
// then the dictionary's size.
const int lzmaHeaderBytes = 9, lzmaPropertiesBytes = 5;

const char* const damagedEntry = "damaged entry";
const char* const outOfMemory = "not enough memory to unpack it";

String mebibytes (uint64 bytes)
{
    return String ((bytes + ((uint64) 1 << 20) - 1) >> 20) + " MiB";
}

String overLimit (const String& what)
{
    return "its " + what + " is larger than the " + mebibytes (mostWindowBytes) + " allowed";
}
} // namespace

bool ZelvoEntryDecoder::decodes (int method) noexcept
{
    const bool ours = method == lzmaMethod || method == zstdMethod || method == xzMethod;
    return ours && zip_compression_method_supported ((zip_int32_t) method, 0) == 0;
}

ZelvoEntryDecoder::ZelvoEntryDecoder (int m, int64 uncompressedSize, Source s)
    : method (m), source (std::move (s)), input (inputBlockBytes)
{
    if (method == lzmaMethod)
        startLzma (uncompressedSize);
    else if (method == xzMethod)
        startXz();
    else
        startZstd();
}

ZelvoEntryDecoder::~ZelvoEntryDecoder()
{
    lzma_end (&lzma);
    ZSTD_freeDCtx (zstd);
}

void ZelvoEntryDecoder::fail (const String& reason)
{
    state = State::failed;
    failure = reason;
}

void ZelvoEntryDecoder::startLzma (int64 uncompressedSize)
{
    uint8 header[lzmaHeaderBytes];

    if (uncompressedSize < 0 || source (header, lzmaHeaderBytes) != lzmaHeaderBytes)
        return fail (damagedEntry);

    if (ByteOrder::littleEndianShort (header + 2) != lzmaPropertiesBytes)
        return fail ("its LZMA properties are of an unknown kind");

    auto lcLpPb = (int) header[4];
    lzma_options_lzma options {};
    options.lc = (uint32_t) (lcLpPb % 9);
    lcLpPb /= 9;
    options.lp = (uint32_t) (lcLpPb % 5);
    options.pb = (uint32_t) (lcLpPb / 5);

    // The data reaches no further back than the entry's start, so a dictionary
    // larger than the entry is cut to its size.
    const auto declaredWindow = (uint64) ByteOrder::littleEndianInt (header + 5);
    const auto entryRounded = ((uint64) jmax ((int64) 0, uncompressedSize) + LZMA_DICT_SIZE_MIN - 1) / LZMA_DICT_SIZE_MIN * LZMA_DICT_SIZE_MIN;
    const auto window = jmax ((uint64) LZMA_DICT_SIZE_MIN, jmin (declaredWindow, entryRounded));

    if (window > mostWindowBytes)
        return fail (overLimit ("LZMA dictionary of " + mebibytes (window)));

    options.dict_size = (uint32_t) window;
    // The end marker is optional: packers that write one say so in a flag, and
    // the size from the headers bounds the data either way.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = (uint32_t) ((uint64) uncompressedSize & 0xffffffffu);
    options.ext_size_high = (uint32_t) ((uint64) uncompressedSize >> 32);
    const lzma_filter filters[] = { { LZMA_FILTER_LZMA1EXT, &options }, { LZMA_VLI_UNKNOWN, nullptr } };

    if (lzma_raw_decoder (&lzma, filters) != LZMA_OK)
        fail ("its LZMA properties are not supported");
}

void ZelvoEntryDecoder::startXz()
{
    if (lzma_stream_decoder (&lzma, xzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
        fail (outOfMemory);
}

void ZelvoEntryDecoder::startZstd()
{
    zstd = ZSTD_createDCtx();

    if (zstd == nullptr || ZSTD_isError (ZSTD_DCtx_setParameter (zstd, ZSTD_d_windowLogMax, mostZstdWindowLog)))
        fail (outOfMemory);
}

void ZelvoEntryDecoder::refill()
{
    if (inputAt < inputBytes || sourceEnded)
        return;

    const auto got = source (input.get(), (int64) inputBlockBytes);

    if (got < 0)
        return fail (damagedEntry);

    inputAt = 0;
    inputBytes = (size_t) got;
    sourceEnded = got == 0;
}

int ZelvoEntryDecoder::read (void* dest, int maxBytes)
{
    // Filled whole before the end, as libzip does: readers take a short read for the end.
    int filled = 0;

    while (state == State::decoding && filled < maxBytes)
    {
        refill();

        if (state != State::decoding)
            break;

        auto* at = static_cast<uint8*> (dest) + filled;
        filled += method == zstdMethod ? stepZstd (at, maxBytes - filled) : stepLzma (at, maxBytes - filled);
    }

    return filled;
}

int ZelvoEntryDecoder::stepLzma (void* dest, int maxBytes)
{
    lzma.next_in = input.get() + inputAt;
    lzma.avail_in = inputBytes - inputAt;
    lzma.next_out = static_cast<uint8_t*> (dest);
    lzma.avail_out = (size_t) maxBytes;
    // Told the data ended, the decoder says whether it was cut short.
    const auto result = lzma_code (&lzma, sourceEnded ? LZMA_FINISH : LZMA_RUN);
    inputAt = inputBytes - lzma.avail_in;
    const auto produced = maxBytes - (int) lzma.avail_out;

    switch (result)
    {
        case LZMA_OK:             break;
        case LZMA_STREAM_END:     endUnlessMoreFollows(); break;
        case LZMA_MEMLIMIT_ERROR: fail (overLimit ("xz dictionary of " + mebibytes (lzma_memusage (&lzma)))); break;
        case LZMA_MEM_ERROR:      fail (outOfMemory); break;
        case LZMA_OPTIONS_ERROR:  fail ("its xz settings are not supported"); break;
        default:                  fail (damagedEntry); break;
    }

    return produced;
}

int ZelvoEntryDecoder::stepZstd (void* dest, int maxBytes)
{
    ZSTD_inBuffer in { input.get(), inputBytes, inputAt };
    ZSTD_outBuffer out { dest, (size_t) maxBytes, 0 };
    const auto result = ZSTD_decompressStream (zstd, &out, &in);
    const bool moved = in.pos != inputAt || out.pos > 0;
    inputAt = in.pos;

    if (ZSTD_isError (result) || (! moved && inputAt < inputBytes))
    {
        const auto code = ZSTD_getErrorCode (result);

        if (code == ZSTD_error_frameParameter_windowTooLarge)
            fail (overLimit ("zstd window"));
        else if (code == ZSTD_error_memory_allocation)
            fail (outOfMemory);
        else
            fail (damagedEntry);

        return 0;
    }

    // A call that moved nothing answers with the next frame's header size, not
    // with whether the last frame ended; one that moved nothing with room to
    // write holds nothing more.
    if (moved)
        frameEnded = result == 0;
    else if (sourceEnded && inputAt == inputBytes)
    {
        if (frameEnded)
            state = State::ended;
        else
            fail (damagedEntry);
    }

    return (int) out.pos;
}

void ZelvoEntryDecoder::endUnlessMoreFollows()
{
    refill();

    if (state != State::decoding)
        return;

    if (inputAt < inputBytes)
        return fail (damagedEntry);

    state = State::ended;
}
