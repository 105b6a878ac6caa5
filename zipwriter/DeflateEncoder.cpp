#include "zipwriter/DeflateEncoder.h"

#include "zipwriter/ZipFormat.h"

namespace zw {

namespace {

// Levels 1 to 3 parse greedily, 4 to 8 lazily.
constexpr int kFirstLazyLevel = 4;

constexpr MatchParameters kLevels[DeflateEncoder::kMaxLevel + 1] = {
    {0, 0, 0, 0},  // unused
    {4, 4, 8, 4},      {4, 5, 16, 8},      {4, 6, 32, 32},      {4, 4, 16, 16},
    {8, 16, 32, 32},   {8, 16, 128, 128},  {8, 32, 128, 256},   {32, 128, 258, 1024},
};

uint16_t levelFlags(int level)
{
    if (level <= 2)
        return kFlagFastCompression;
    return level == DeflateEncoder::kMaxLevel ? kFlagMaximumCompression : 0;
}

}  // namespace

DeflateEncoder::DeflateEncoder() : blocks_(bits_) {}

DeflateResult DeflateEncoder::encode(int level, DeflateReadFn read, DeflateFlushFn flush, void* context,
                                     uint8_t* output, uint32_t outputSize, uint16_t& generalPurposeFlags)
{
    if (level < kMinLevel || level > kMaxLevel)
        return failed(DeflateFailure::BadLevel);
    bits_.start(output, outputSize, flush, context);
    DeflateFailure failure = blocks_.init(level);
    if (failure == DeflateFailure::None)
        failure = matcher_.start(kLevels[level], read, context);
    if (failure != DeflateFailure::None)
        return failed(failure);
    generalPurposeFlags |= levelFlags(level);
    return level >= kFirstLazyLevel ? parseLazy() : parseGreedy();
}

BlockFlush DeflateEncoder::flushBlock(bool last)
{
    const int64_t start = matcher_.blockStart();
    const uint8_t* block = start >= 0 ? matcher_.window() + start : nullptr;
    const BlockFlush flushed = blocks_.flush(block, static_cast<uint32_t>(blockBytes()), last);
    matcher_.markBlockStart();
    return flushed;
}

// The parse loops look at a tally's answer only when it is not Continue: the block is written
// when it should end, and a match the format cannot carry stops the stream. tallyPosition is
// where the parse stood at the tally, which may be behind the position now.
DeflateFailure DeflateEncoder::endBlock(Tally tally, uint32_t tallyPosition)
{
    if (tally == Tally::BadMatch)
        return DeflateFailure::BadMatch;
    if (!blocks_.endsHere(static_cast<int64_t>(tallyPosition) - matcher_.blockStart()))
        return DeflateFailure::None;
    return flushBlock(false).failure;
}

DeflateResult DeflateEncoder::finish()
{
    const BlockFlush flushed = flushBlock(true);
    return flushed.failure == DeflateFailure::None ? DeflateResult{flushed.streamBytes, DeflateFailure::None}
                                                   : failed(flushed.failure);
}

// At each position the match found is held back for one step: if the next position has a
// longer match, the held one becomes a literal.
DeflateResult DeflateEncoder::parseLazy()
{
    const uint8_t* window = matcher_.window();
    const unsigned lazy = matcher_.parameters().lazy;
    uint32_t candidate = 0;
    unsigned matchLength = kMinMatch - 1;
    bool matchPending = false;

    while (matcher_.lookahead() != 0) {
        // A run of literals in one go: each position passed sends the byte held before it. Where
        // the run stops for a search, that search follows at once.
        bool searchNow = false;
        if (matchPending && matchLength < kMinMatch) {
            const LiteralRun run = matcher_.passMisses(blocks_.talliesBeforeCheckpoint());
            blocks_.tallyLiterals(window + matcher_.position() - run.passed - 1, run.passed);
            searchNow = run.searchNext;
            if (searchNow) {
                candidate = run.candidate;
            } else if (run.passed != 0) {
                if (matcher_.lookahead() < kMinLookahead) {
                    const DeflateFailure failure = matcher_.fill();
                    if (failure != DeflateFailure::None)
                        return failed(failure);
                }
                continue;
            }
        }
        const uint32_t pos = matcher_.position();
        const uint32_t lookahead = matcher_.lookahead();
        if (!searchNow && lookahead >= kMinMatch)
            candidate = matcher_.insert(pos);

        const unsigned previousLength = matchLength;
        // The match finder keeps the start current across window slides.
        const uint32_t previousMatch = matcher_.matchStart();
        matchLength = kMinMatch - 1;
        if (candidate != 0 && previousLength < lazy && pos - candidate <= kMaxDistance) {
            matcher_.capNice(lookahead);
            if (!searchNow && matcher_.missesAtOnce(candidate, previousLength)) {
                matchLength = previousLength;
            } else {
                const MatchResult match = matcher_.longestMatch(candidate, previousLength);
                if (match.failure != DeflateFailure::None)
                    return failed(match.failure);
                matchLength = match.length;
            }
            if (matchLength > lookahead)
                matchLength = lookahead;
            // A 3-byte match far back costs about as much as three literals.
            if (matchLength == kMinMatch && pos - matcher_.matchStart() > kTooFar)
                matchLength = kMinMatch - 1;
        }

        if (previousLength >= kMinMatch && matchLength <= previousLength) {
            const uint32_t lastInsert = pos + lookahead - kMinMatch;
            const Tally tally = blocks_.tallyMatch(pos - 1 - previousMatch, previousLength);
            // The match began at pos - 1; its remaining positions still go into the hash.
            for (uint32_t p = pos + 1; p < pos - 1 + previousLength; ++p) {
                if (p <= lastInsert)
                    candidate = matcher_.insert(p);
            }
            matcher_.advance(previousLength - 1);
            matchPending = false;
            matchLength = kMinMatch - 1;
            if (tally != Tally::Continue) {
                const DeflateFailure failure = endBlock(tally, pos);
                if (failure != DeflateFailure::None)
                    return failed(failure);
            }
        } else if (matchPending) {
            // The literal is the byte before pos, so a block that ends with it ends at pos.
            const Tally tally = blocks_.tallyLiteral(window[pos - 1]);
            if (tally != Tally::Continue) {
                const DeflateFailure failure = endBlock(tally, pos);
                if (failure != DeflateFailure::None)
                    return failed(failure);
            }
            matcher_.advance(1);
        } else {
            matchPending = true;
            matcher_.advance(1);
        }
        if (matcher_.lookahead() < kMinLookahead) {
            const DeflateFailure failure = matcher_.fill();
            if (failure != DeflateFailure::None)
                return failed(failure);
        }
    }
    if (matchPending)
        blocks_.tallyLiteral(window[matcher_.position() - 1]);
    return finish();
}

DeflateResult DeflateEncoder::parseGreedy()
{
    const uint8_t* window = matcher_.window();
    const unsigned hashWholeUpTo = matcher_.parameters().lazy;
    uint32_t candidate = 0;

    while (matcher_.lookahead() != 0) {
        const uint32_t pos = matcher_.position();
        const uint32_t lookahead = matcher_.lookahead();
        if (lookahead >= kMinMatch)
            candidate = matcher_.insert(pos);

        unsigned matchLength = 0;
        if (candidate != 0 && pos - candidate <= kMaxDistance) {
            matcher_.capNice(lookahead);
            const MatchResult match = matcher_.longestMatch(candidate, kMinMatch - 1);
            if (match.failure != DeflateFailure::None)
                return failed(match.failure);
            matchLength = match.length > lookahead ? lookahead : match.length;
        }

        Tally tally;
        if (matchLength >= kMinMatch) {
            tally = blocks_.tallyMatch(pos - matcher_.matchStart(), matchLength);
            if (matchLength <= hashWholeUpTo && lookahead - matchLength >= kMinMatch) {
                for (uint32_t p = pos + 1; p < pos + matchLength; ++p)
                    candidate = matcher_.insert(p);
                matcher_.advance(matchLength);
            } else {
                matcher_.advance(matchLength);
                matcher_.rehash(matcher_.position());
            }
        } else {
            tally = blocks_.tallyLiteral(window[pos]);
            matcher_.advance(1);
        }
        if (tally != Tally::Continue) {
            const DeflateFailure failure = endBlock(tally, pos);
            if (failure != DeflateFailure::None)
                return failed(failure);
        }
        if (matcher_.lookahead() < kMinLookahead) {
            const DeflateFailure failure = matcher_.fill();
            if (failure != DeflateFailure::None)
                return failed(failure);
        }
    }
    return finish();
}

}  // namespace zw
