#pragma once

// The encoder's view of its input: a 64 KiB window refilled through the read callback and
// slid by half, the 3-byte hash with its chains, and the longest-match search.

#include <cstdint>
#include <cstring>

#include "zipwriter/DeflateFailure.h"
#include "zipwriter/DeflateStreamIo.h"
#include "zipwriter/ZipFormat.h"

namespace zw {

namespace matchbytes {

inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The (up to) eight bytes ending at offset best of the current string, for rejecting
// candidates that cannot be longer than best with one load and compare.
class TailProbe {
public:
    TailProbe(const uint8_t* scan, unsigned best)
        : offset_(best >= 7 ? best - 7 : 0), mask_(kMasks[best >= 7 ? 7 : best]), bytes_(load64(scan + offset_) & mask_)
    {
    }
    bool agrees(const uint8_t* match) const { return agreesAt(match + offset_); }
    // As agrees, given the candidate's bytes at the probe's offset: a search over many
    // candidates adds the offset to the window once.
    bool agreesAt(const uint8_t* probed) const { return (load64(probed) & mask_) == bytes_; }
    unsigned offset() const { return offset_; }

private:
    // The low best + 1 bytes of a load, by best (a table: a variable shift costs more).
    static constexpr uint64_t kMasks[8] = {0xFF,         0xFFFF,         0xFFFFFF,         0xFFFFFFFF,
                                           0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~uint64_t{0}};

    unsigned offset_;
    uint64_t mask_;
    uint64_t bytes_;
};

}  // namespace matchbytes

// The search and the quick tests are split into functions for reading, but their state has to
// stay in registers.
#define ZW_ALWAYS_INLINE inline __attribute__((always_inline))

// How a run of literal positions ended: the positions passed, and whether the position after
// them is inserted already with the chain from candidate to search (the quick test could not
// clear it).
struct LiteralRun {
    uint32_t passed;
    uint32_t candidate;
    bool searchNext;
};

// A search's answer: the longest match length found, or the check that stopped it.
struct MatchResult {
    unsigned length;
    DeflateFailure failure;
};

struct MatchParameters {
    unsigned good;   // a previous match this long quarters the chain walk
    unsigned lazy;   // lazy: no search after a match this long; greedy: longest match hashed whole
    unsigned nice;   // a match this long ends the search
    unsigned chain;  // candidates tried per search
};

class MatchFinder {
public:
    MatchFinder();

    // Clears the hash, reads the first window and primes the hash with its first two bytes.
    DeflateFailure start(const MatchParameters& parameters, DeflateReadFn read, void* context);
    // Tops the lookahead up to kMinLookahead while input remains, sliding the window first
    // whenever the position has reached its upper half. NoRoom when the window cannot take
    // a read.
    DeflateFailure fill();

    // Enters the string at pos into its hash chain; returns the previous string with that hash
    // (0: none).
    uint32_t insert(uint32_t pos)
    {
        hash_ = ((hash_ << kHashShift) ^ window_[pos + kMinMatch - 1]) & kHashMask;
        const uint16_t candidate = head_[hash_];
        skip_[pos & kWindowMask] = prev_[candidate & kWindowMask];
        prev_[pos & kWindowMask] = candidate;
        head_[hash_] = static_cast<uint16_t>(pos);
        return candidate;
    }
    // Restarts the running hash from the two bytes at pos.
    void rehash(uint32_t pos)
    {
        hash_ = window_[pos];
        hash_ = ((hash_ << kHashShift) ^ window_[pos + 1]) & kHashMask;
    }

    // True when the search from candidate is sure to find nothing longer than previousLength:
    // its chain holds at most two candidates and both fail the quick compare. On inputs that
    // seldom repeat most searches end so, and this answers them without a call or the search's
    // set-up. Where such a chain ends cannot be predicted, so both candidates are judged
    // without branches and one combined answer is taken. Whatever this cannot vouch for
    // (longer chains, the cases the search reports as failures) it leaves to longestMatch.
    // Candidates collected for this position are the same chain, so the answer holds for them.
    bool missesAtOnce(uint32_t candidate, unsigned previousLength) const
    {
        // Quartering the chain for a good previous match must still leave two candidates.
        if (candidate >= position_ || position_ > kWindowSize - kMinLookahead || parameters_.chain < 8)
            return false;
        // Most calls have no match pending: with the length known, the probe folds to constants.
        if (previousLength == kMinMatch - 1)
            return missesBoth(position_, candidate, kMinMatch - 1);
        return missesBoth(position_, candidate, previousLength);
    }

    // With no match pending: passes up to count positions, inserting each, as long as
    // missesAtOnce vouches that no match starts there and the lookahead stays full. On data
    // that seldom repeats this is most of the input, and the loop keeps the position and the
    // hash in registers. Stops at the first position that needs more: one that needs a search
    // is inserted already (see LiteralRun); at a fill or the count it stops before the insert.
    ZW_ALWAYS_INLINE LiteralRun passMisses(uint32_t count)
    {
        // As in missesAtOnce: with chains this short every position is searched.
        if (parameters_.chain < 8)
            return {0, 0, false};
        uint32_t pos = position_;
        uint32_t lookahead = lookahead_;
        unsigned hash = hash_;
        const uint32_t end = pos + count;
        LiteralRun run{0, 0, false};
        for (; pos != end && lookahead >= kMinLookahead; ++pos, --lookahead) {
            hash = ((hash << kHashShift) ^ window_[pos + kMinMatch - 1]) & kHashMask;
            const uint32_t candidate = head_[hash];
            skip_[pos & kWindowMask] = prev_[candidate & kWindowMask];
            prev_[pos & kWindowMask] = static_cast<uint16_t>(candidate);
            head_[hash] = static_cast<uint16_t>(pos);
            if (candidate != 0 && pos - candidate <= kMaxDistance
                && (candidate >= pos || !missesBoth(pos, candidate, kMinMatch - 1))) {
                run = {0, candidate, true};
                break;
            }
        }
        run.passed = pos - position_;
        position_ = pos;
        lookahead_ = lookahead;
        hash_ = hash;
        return run;
    }

    // Longest match for the current position along the chain from candidate, not shorter than
    // previousLength + 1 to count (else previousLength). May run past the lookahead: the
    // caller cuts it. A failure means the window or the chains are inconsistent.
    MatchResult longestMatch(uint32_t candidate, unsigned previousLength);

    // Lowers the nice length to what is left of the input.
    void capNice(unsigned limit)
    {
        if (parameters_.nice > limit)
            parameters_.nice = limit;
    }

    const uint8_t* window() const { return window_; }
    uint32_t position() const { return position_; }
    uint32_t lookahead() const { return lookahead_; }
    uint32_t matchStart() const { return matchStart_; }
    int64_t blockStart() const { return blockStart_; }
    const MatchParameters& parameters() const { return parameters_; }

    void advance(uint32_t count)
    {
        position_ += count;
        lookahead_ -= count;
    }
    void markBlockStart() { blockStart_ = position_; }

private:
    // missesAtOnce past its entry checks, for the string at position.
    ZW_ALWAYS_INLINE bool missesBoth(uint32_t position, uint32_t candidate, unsigned previousLength) const
    {
        const uint32_t limit = position > kMaxDistance ? position - kMaxDistance : 0;
        const uint32_t second = prev_[candidate & kWindowMask];
        const uint32_t third = skip_[candidate & kWindowMask];
        const bool hasSecond = second > limit;
        // Without a second candidate the first is probed twice: the answer ignores it.
        const uint32_t probed = hasSecond ? second : candidate;

        const uint8_t* scan = window_ + position;
        const matchbytes::TailProbe tail(scan, previousLength);
        bool firstFails = !tail.agrees(window_ + candidate);
        bool secondFails = !tail.agrees(window_ + probed);
        // Up to a previous length of 7 the probe covers bytes 0 and 1 as well.
        if (previousLength > 7) {
            const uint16_t start = matchbytes::load16(scan);
            firstFails |= matchbytes::load16(window_ + candidate) != start;
            secondFails |= matchbytes::load16(window_ + probed) != start;
        }
        const bool chainEnds = !hasSecond | (third <= limit);
        return firstFails & secondFails & chainEnds & (second < position);
    }

    // The most chain entries kept for the next position; past them its search walks on live.
    static constexpr unsigned kAheadCapacity = 1024;
    // Candidates a live search tries before it starts collecting for the next position.
    static constexpr unsigned kWalkAlone = 8;

    class Search;
    MatchResult searchAhead(Search& search, uint32_t candidate, unsigned chain, uint32_t limit);
    MatchResult searchLive(Search& search, uint32_t candidate, unsigned chain, uint32_t limit);
    void slide();

    DeflateReadFn read_ = nullptr;
    void* context_ = nullptr;
    MatchParameters parameters_{};
    uint32_t position_ = 0;
    uint32_t lookahead_ = 0;
    uint32_t matchStart_ = 0;
    int64_t blockStart_ = 0;
    unsigned hash_ = 0;
    bool ended_ = true;

    // Candidates of position aheadPosition_ (0: none), collected while the position before it
    // walked its own chain, then aheadResume_, the entry that follows the last one kept. A
    // slide renumbers the window, so it drops them.
    uint32_t aheadPosition_ = 0;
    uint32_t aheadCount_ = 0;
    uint32_t aheadResume_ = 0;
    uint16_t ahead_[kAheadCapacity];

    // Window positions fit 16 bits; 0 doubles as "no entry", so position 0 is never a candidate.
    uint16_t head_[kHashSize];
    uint16_t prev_[kWindowHalf];
    // Each string's second successor along its chain (prev_ of prev_, taken at insertion; it
    // stays right while the successor is within reach, the only case a walk reads it). The
    // entries at even and at odd steps of a chain then form two load chains that overlap.
    uint16_t skip_[kWindowHalf];
    uint8_t window_[kWindowSize];
};

}  // namespace zw
