/*
 * Pulls a source through read and passes the result to the sink through take, directly for stored
 * data or with the deflate encoder calling back into both. Both paths share the io_ buffer and
 * outcome_, which starts as Written and holds the worst failure noted so far. ready must have
 * returned true before a deflated encode, because deflater_ is used without a check. The CRC and
 * byte counts stay readable after encode returns, until the next encode resets them.
 */
#include "zipwriter/EntryEncoder.h"

#include <new>

#include "zipwriter/Crc32.h"

namespace zw {

namespace {

constexpr int kArchiveLevel = 8;

}  // namespace

ZipWriterResult resultOf(DataOutcome failure)
{
    switch (failure) {
    case DataOutcome::ReadFailed: return ZW_ERR_OPEN;
    case DataOutcome::Stopped: return ZW_ERR_STOPPED;
    default: return ZW_ERR_WRITE;
    }
}

bool EntryEncoder::ready(uint16_t method)
{
    if (method == kMethodDeflated && !deflater_)
        deflater_.reset(new (std::nothrow) DeflateEncoder);
    return method != kMethodDeflated || deflater_ != nullptr;
}

DataOutcome EntryEncoder::encode(PosixFile& source, uint16_t method, uint64_t largestSize, StopRequest stop,
                                 EntrySinkFn sink, void* sinkContext, uint16_t& flags)
{
    source_ = &source;
    stop_ = stop;
    sink_ = sink;
    sinkContext_ = sinkContext;
    largestSize_ = largestSize;
    bytesRead_ = 0;
    dataBytes_ = 0;
    crc_ = 0;
    outcome_ = DataOutcome::Written;
    const DataOutcome result = method == kMethodStored ? copyStored() : deflate(flags);
    // These pointers belong to the caller, so they are dropped as soon as the encode ends.
    source_ = nullptr;
    stop_ = {};
    sink_ = nullptr;
    sinkContext_ = nullptr;
    return result;
}

DataOutcome EntryEncoder::copyStored()
{
    for (;;) {
        // A count of 0 means either the end of the input or a failure already noted, and outcome_
        // tells them apart. An empty source returns Written without calling the sink.
        const uint32_t count = read(io_, kIoBufferSize);
        if (count == 0 || !take(io_, count))
            return outcome_;
    }
}

DataOutcome EntryEncoder::deflate(uint16_t& flags)
{
    const DeflateResult result =
        deflater_->encode(kArchiveLevel, readSource, flushEncoded, this, io_, kIoBufferSize, flags);
    // A failed or stopped read looks like the end of input to the deflate encoder, which may then
    // finish normally. outcome_ is therefore checked before the encoder's own result.
    if (outcome_ != DataOutcome::Written)
        return outcome_;
    return result.ok() ? DataOutcome::Written : DataOutcome::CompressionFailed;
}

uint32_t EntryEncoder::readSource(void* context, uint8_t* destination, uint32_t maxCount)
{
    return static_cast<EntryEncoder*>(context)->read(destination, maxCount);
}

void EntryEncoder::flushEncoded(void* context, const uint8_t* bytes, uint32_t& count)
{
    // Leaving count unchanged is how the encoder learns that the bytes were refused.
    if (static_cast<EntryEncoder*>(context)->take(bytes, count))
        count = 0;
}

uint32_t EntryEncoder::read(uint8_t* destination, uint32_t maxCount)
{
    if (outcome_ != DataOutcome::Written)
        return 0;
    if (stop_.ask != nullptr && stop_.ask(stop_.context) != 0) {
        note(DataOutcome::Stopped);
        return 0;
    }
    const int64_t count = source_->read(destination, maxCount);
    if (count < 0) {
        note(DataOutcome::ReadFailed);
        return 0;
    }
    // A source that grows past what the entry can record while it is read.
    if (bytesRead_ + static_cast<uint64_t>(count) > largestSize_) {
        note(DataOutcome::LimitReached);
        return 0;
    }
    // The CRC covers the source bytes before compression, whichever method is used.
    crc_ = crc32Update(crc_, destination, static_cast<size_t>(count));
    bytesRead_ += static_cast<uint64_t>(count);
    return static_cast<uint32_t>(count);
}

bool EntryEncoder::take(const uint8_t* bytes, uint32_t count)
{
    // Checked before the sink is called, so the sink is not handed a block that would pass the
    // limit.
    if (dataBytes_ + count > largestSize_) {
        note(DataOutcome::LimitReached);
        return false;
    }
    const DataOutcome taken = sink_(sinkContext_, bytes, count);
    if (taken != DataOutcome::Written) {
        note(taken);
        return false;
    }
    dataBytes_ += count;
    return true;
}

void EntryEncoder::note(DataOutcome failure)
{
    // Relies on the declaration order of DataOutcome. If a stop is followed by a refused write
    // while the encoder flushes, WriteFailed replaces Stopped.
    if (failure > outcome_)
        outcome_ = failure;
}

}  // namespace zw
