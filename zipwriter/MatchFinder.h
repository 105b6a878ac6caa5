#pragma once

// The encoder's view of its input: a 64 KiB window refilled through the read callback and
// slid by half, the 3-byte hash with its chains, and the longest-match search.

#include <cstdint>
#include <cstring>

#include "zipwriter/DeflateStreamIo.h"
#include "zipwriter/ZipFormat.h"

namespace zw {

struct MatchParameters {
    unsigned good;   // a previous match this long quarters the chain walk
    unsigned lazy;   // lazy: no search after a match this long; greedy: longest match hashed whole
    unsigned nice;   // a match this long ends the search
    unsigned chain;  // candidates tried per search
};

class MatchFinder {
public:
    explicit MatchFinder(const char*& error);

    // Clears the hash, reads the first window and primes the hash with its first two bytes.
    void start(const MatchParameters& parameters, DeflateReadFn read, void* context);
    // Tops the lookahead up to kMinLookahead while input remains, sliding the window first
    // whenever the position has reached its upper half.
    void fill();

    // Enters the string at pos into its hash chain; returns the previous string with that hash
    // (0: none).
    uint32_t insert(uint32_t pos)
    {
        hash_ = ((hash_ << kHashShift) ^ window_[pos + kMinMatch - 1]) & kHashMask;
        const uint16_t candidate = head_[hash_];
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

    // Longest match for the current position along the chain from candidate, not shorter than
    // previousLength + 1 to count. May run past the lookahead: the caller cuts it.
    unsigned longestMatch(uint32_t candidate, unsigned previousLength);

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
    // The most chain entries kept for the next position; past them its search walks on live.
    static constexpr unsigned kAheadCapacity = 1024;
    // Candidates a live search tries before it starts collecting for the next position.
    static constexpr unsigned kWalkAlone = 8;

    class Search;
    unsigned searchAhead(Search& search, uint32_t candidate, unsigned chain, uint32_t limit);
    unsigned searchLive(Search& search, uint32_t candidate, unsigned chain, uint32_t limit);
    void slide();

    const char*& error_;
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
    uint8_t window_[kWindowSize];
};

}  // namespace zw
