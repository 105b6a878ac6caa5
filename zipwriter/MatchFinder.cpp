#include "zipwriter/MatchFinder.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word compare assumes a little-endian machine");

namespace zw {

namespace {

uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool inputEnded(uint32_t count) { return count == 0 || count == kReadEnded; }

}  // namespace

// The window starts zeroed: the match compare may look at bytes past the valid input, and they
// should never be uninitialised memory.
MatchFinder::MatchFinder(const char*& error) : error_(error), head_{}, prev_{}, window_{} {}

void MatchFinder::start(const MatchParameters& parameters, DeflateReadFn read, void* context)
{
    read_ = read;
    context_ = context;
    parameters_ = parameters;
    std::memset(head_, 0, sizeof head_);
    position_ = 0;
    blockStart_ = 0;
    matchStart_ = 0;

    const uint32_t count = read_(context_, window_, kWindowSize);
    ended_ = inputEnded(count);
    lookahead_ = ended_ ? 0 : count;
    if (ended_)
        return;
    fill();
    rehash(0);
}

void MatchFinder::fill()
{
    while (lookahead_ < kMinLookahead) {
        if (position_ >= kWindowHalf + kMaxDistance)
            slide();
        if (ended_)
            return;
        const uint32_t room = kWindowSize - lookahead_ - position_;
        if (room < 2) {
            error_ = "more < 2";
            return;
        }
        const uint32_t count = read_(context_, window_ + position_ + lookahead_, room);
        if (inputEnded(count)) {
            ended_ = true;
            continue;
        }
        lookahead_ += count;
    }
}

void MatchFinder::slide()
{
    std::memcpy(window_, window_ + kWindowHalf, kWindowHalf);
    matchStart_ -= kWindowHalf;
    position_ -= kWindowHalf;
    blockStart_ -= kWindowHalf;
    for (auto& entry : head_)
        entry = static_cast<uint16_t>(entry >= kWindowHalf ? entry - kWindowHalf : 0);
    for (auto& entry : prev_)
        entry = static_cast<uint16_t>(entry >= kWindowHalf ? entry - kWindowHalf : 0);
}

unsigned MatchFinder::longestMatch(uint32_t candidate, unsigned previousLength)
{
    unsigned chain = parameters_.chain;
    if (previousLength >= parameters_.good)
        chain >>= 2;
    const unsigned nice = parameters_.nice;
    unsigned best = previousLength;
    const uint32_t limit = position_ > kMaxDistance ? position_ - kMaxDistance : 0;
    if (position_ > kWindowSize - kMinLookahead) {
        error_ = "insufficient lookahead";
        return best;
    }

    const uint8_t* scan = window_ + position_;
    const uint8_t* scanEndLimit = scan + kMaxMatch;
    const uint16_t scanStart = load16(scan);
    uint16_t scanEnd = load16(scan + best - 1);

    do {
        if (candidate >= position_) {
            error_ = "no future";
            return best;
        }
        const uint8_t* match = window_ + candidate;
        // Cheap rejection first: a candidate must beat best, so it must agree at best - 1 and
        // best; and at 0 and 1 (with the same hash, the byte at 2 then agrees too).
        if (load16(match + best - 1) != scanEnd || load16(match) != scanStart)
            continue;

        const uint8_t* s = scan + kMinMatch;
        const uint8_t* m = match + kMinMatch;
        for (;;) {
            const uint64_t diff = load64(s) ^ load64(m);
            if (diff != 0) {
                s += __builtin_ctzll(diff) >> 3;
                break;
            }
            s += 8;
            m += 8;
            if (s >= scanEndLimit)
                break;
        }
        if (s > window_ + kWindowSize) {
            error_ = "wild scan";
            return best;
        }
        unsigned length = static_cast<unsigned>(s - scan);
        if (length > kMaxMatch)
            length = kMaxMatch;
        if (length <= best)
            continue;
        matchStart_ = candidate;
        best = length;
        if (length >= nice)
            break;
        scanEnd = load16(scan + best - 1);
    } while ((candidate = prev_[candidate & kWindowMask]) > limit && --chain != 0);
    return best;
}

}  // namespace zw
