#include "zipwriter/MatchFinder.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word compare assumes a little-endian machine");

namespace zw {

using matchbytes::load16;
using matchbytes::load64;
using matchbytes::TailProbe;

namespace {

// How far scan and match agree, from byte 3 on (the hash chain vouches for the first three),
// in steps of eight: past kMaxMatch the count is not exact.
__attribute__((noinline)) uint32_t commonLength(const uint8_t* scan, const uint8_t* match)
{
    const uint8_t* s = scan + kMinMatch;
    const uint8_t* m = match + kMinMatch;
    const uint8_t* end = scan + kMaxMatch;
    for (;;) {
        const uint64_t diff = load64(s) ^ load64(m);
        if (diff != 0)
            return static_cast<uint32_t>(s - scan) + (__builtin_ctzll(diff) >> 3);
        s += 8;
        m += 8;
        if (s >= end)
            return static_cast<uint32_t>(s - scan);
    }
}

bool inputEnded(uint32_t count) { return count == 0 || count == kReadEnded; }

}  // namespace

// The window starts zeroed: the match compare may look at bytes past the valid input, and they
// should never be uninitialised memory.
MatchFinder::MatchFinder() : ahead_{}, head_{}, prev_{}, skip_{}, window_{} {}

DeflateFailure MatchFinder::start(const MatchParameters& parameters, DeflateReadFn read, void* context)
{
    read_ = read;
    context_ = context;
    parameters_ = parameters;
    std::memset(head_, 0, sizeof head_);
    aheadPosition_ = 0;
    position_ = 0;
    blockStart_ = 0;
    matchStart_ = 0;

    const uint32_t count = read_(context_, window_, kWindowSize);
    ended_ = inputEnded(count);
    lookahead_ = ended_ ? 0 : count;
    if (ended_)
        return DeflateFailure::None;
    const DeflateFailure failure = fill();
    rehash(0);
    return failure;
}

DeflateFailure MatchFinder::fill()
{
    while (lookahead_ < kMinLookahead) {
        if (position_ >= kWindowHalf + kMaxDistance)
            slide();
        if (ended_)
            return DeflateFailure::None;
        const uint32_t room = kWindowSize - lookahead_ - position_;
        if (room < 2)
            return DeflateFailure::NoRoom;
        const uint32_t count = read_(context_, window_ + position_ + lookahead_, room);
        if (inputEnded(count)) {
            ended_ = true;
            continue;
        }
        lookahead_ += count;
    }
    return DeflateFailure::None;
}

void MatchFinder::slide()
{
    std::memcpy(window_, window_ + kWindowHalf, kWindowHalf);
    aheadPosition_ = 0;
    matchStart_ -= kWindowHalf;
    position_ -= kWindowHalf;
    blockStart_ -= kWindowHalf;
    for (auto& entry : head_)
        entry = static_cast<uint16_t>(entry >= kWindowHalf ? entry - kWindowHalf : 0);
    for (auto& entry : prev_)
        entry = static_cast<uint16_t>(entry >= kWindowHalf ? entry - kWindowHalf : 0);
    for (auto& entry : skip_)
        entry = static_cast<uint16_t>(entry >= kWindowHalf ? entry - kWindowHalf : 0);
}

// One longest-match search: the current string, the best length so far and the probe for it.
class MatchFinder::Search {
public:
    Search(MatchFinder& finder, unsigned previousLength)
        : finder_(finder),
          window_(finder.window_),
          position_(finder.position_),
          scan_(finder.window_ + finder.position_),
          scanStart_(load16(scan_)),
          nice_(finder.parameters_.nice),
          best_(previousLength),
          tail_(scan_, previousLength),
          probed_(window_ + tail_.offset())
    {
    }

    MatchResult result() const { return {best_, failure_}; }

    // Tries one candidate; true when the search should stop (nice length reached, or a failure).
    ZW_ALWAYS_INLINE bool visit(uint32_t candidate)
    {
        if (candidate >= position_) {
            failure_ = DeflateFailure::FutureCandidate;
            return true;
        }
        // Cheap rejection first: a candidate must beat best, so it must agree on the bytes up
        // to offset best (the last eight of them are probed in one load), and at 0 and 1 (with
        // the same hash, the byte at 2 then agrees too).
        const uint8_t* match = window_ + candidate;
        if (__builtin_expect(!tail_.agreesAt(probed_ + candidate) || load16(match) != scanStart_, 1))
            return false;
        return measure(candidate, match);
    }

private:
    ZW_ALWAYS_INLINE bool measure(uint32_t candidate, const uint8_t* match)
    {
        const uint32_t reach = commonLength(scan_, match);
        if (reach > kWindowSize - position_) {
            failure_ = DeflateFailure::WildScan;
            return true;
        }
        const unsigned length = reach < kMaxMatch ? reach : kMaxMatch;
        if (length <= best_)
            return false;
        finder_.matchStart_ = candidate;
        best_ = length;
        if (length >= nice_)
            return true;
        tail_ = TailProbe(scan_, best_);
        probed_ = window_ + tail_.offset();
        return false;
    }

    // The finder's window and position, held here so that the visits need not reload them.
    MatchFinder& finder_;
    const uint8_t* const window_;
    const uint32_t position_;
    const uint8_t* scan_;
    uint16_t scanStart_;
    unsigned nice_;
    unsigned best_;
    TailProbe tail_;
    const uint8_t* probed_;  // the window moved by the probe's offset
    DeflateFailure failure_ = DeflateFailure::None;
};

MatchResult MatchFinder::longestMatch(uint32_t candidate, unsigned previousLength)
{
    unsigned chain = parameters_.chain;
    if (previousLength >= parameters_.good)
        chain >>= 2;
    const uint32_t limit = position_ > kMaxDistance ? position_ - kMaxDistance : 0;
    if (position_ > kWindowSize - kMinLookahead)
        return {previousLength, DeflateFailure::ShortLookahead};
    Search search(*this, previousLength);
    if (aheadPosition_ == position_ && ahead_[0] == candidate)
        return searchAhead(search, candidate, chain, limit);
    return searchLive(search, candidate, chain, limit);
}

// Follows the candidates the previous search collected, then the chain from where they end.
// Every kept entry after the first is above the limit, as it was collected against it, and
// each costs one step of the chain, which may run out among them.
ZW_ALWAYS_INLINE MatchResult MatchFinder::searchAhead(Search& search, uint32_t candidate, unsigned chain, uint32_t limit)
{
    aheadPosition_ = 0;
    if (search.visit(candidate))
        return search.result();
    const uint32_t kept = aheadCount_;
    const uint32_t visits = kept < chain ? kept : chain;
    for (uint32_t i = 1; i < visits; ++i) {
        if (search.visit(ahead_[i]))
            return search.result();
    }
    if (chain <= kept)
        return search.result();
    chain -= kept;
    candidate = aheadResume_;
    if (candidate <= limit)
        return search.result();
    return searchLive(search, candidate, chain, limit);
}

// Walking a chain is one dependent load after another, which leaves the core mostly waiting.
// Two things overlap the loads. The walk keeps the entry after the current one in hand and
// steps with skip_ (each entry's second successor), so the even and the odd entries are two
// independent load chains. And the next position is usually searched too, and its chain is
// already fixed (its string will be inserted next and only prepends itself), so it is walked
// in the same loop: the next search then runs over the kept entries without waiting. Once the
// next chain ends, the current one is walked alone, without the collecting steps.
ZW_ALWAYS_INLINE MatchResult MatchFinder::searchLive(Search& search, uint32_t candidate, unsigned chain, uint32_t limit)
{
    // following is the entry after candidate; skip_ of candidate is the one after following.
    uint32_t following = prev_[candidate & kWindowMask];
    // Most chains are short; collecting for those would cost more than it could save.
    for (unsigned walked = 0; walked < kWalkAlone; ++walked) {
        if (search.visit(candidate))
            return search.result();
        if (following <= limit || --chain == 0)
            return search.result();
        const uint32_t after = skip_[candidate & kWindowMask];
        candidate = following;
        following = after;
    }

    uint32_t next = 0;
    uint32_t nextFollowing = 0;
    bool collecting = false;
    const uint32_t nextPosition = position_ + 1;
    const uint32_t nextLimit = nextPosition > kMaxDistance ? nextPosition - kMaxDistance : 0;
    // With less lookahead the input is ending and the next string may never be inserted. Each
    // collecting step takes a step of the chain, so a chain that fits the store never overfills it.
    if (lookahead_ >= kMinLookahead && chain <= kAheadCapacity) {
        const unsigned nextHash = ((hash_ << kHashShift) ^ window_[nextPosition + kMinMatch - 1]) & kHashMask;
        next = head_[nextHash];
        nextFollowing = prev_[next & kWindowMask];
        collecting = next > nextLimit;
    }
    bool searching = true;
    uint16_t* kept = ahead_;
    while (collecting) {
        if (search.visit(candidate)) {
            searching = false;
            break;
        }
        *kept++ = static_cast<uint16_t>(next);
        const uint32_t nextAfter = skip_[next & kWindowMask];
        next = nextFollowing;
        nextFollowing = nextAfter;
        if (following <= limit || --chain == 0) {
            searching = false;
            break;
        }
        const uint32_t after = skip_[candidate & kWindowMask];
        candidate = following;
        following = after;
        collecting = next > nextLimit;
    }
    if (searching) {
        while (!search.visit(candidate) && following > limit && --chain != 0) {
            const uint32_t after = skip_[candidate & kWindowMask];
            candidate = following;
            following = after;
        }
    }

    const auto count = static_cast<uint32_t>(kept - ahead_);
    aheadPosition_ = count != 0 ? nextPosition : 0;
    aheadCount_ = count;
    aheadResume_ = next;
    return search.result();
}

}  // namespace zw
