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

// The (up to) eight bytes ending at offset best of the current string, for rejecting
// candidates that cannot be longer than best with one load and compare.
class TailProbe {
public:
    TailProbe(const uint8_t* scan, unsigned best)
        : offset_(best >= 7 ? best - 7 : 0),
          mask_(best >= 7 ? ~uint64_t{0} : ~uint64_t{0} >> (8 * (7 - best))),
          bytes_(load64(scan + offset_) & mask_)
    {
    }
    bool agrees(const uint8_t* match) const { return (load64(match + offset_) & mask_) == bytes_; }

private:
    unsigned offset_;
    uint64_t mask_;
    uint64_t bytes_;
};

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
    TailProbe tail(scan, best);

    do {
        if (candidate >= position_) {
            error_ = "no future";
            return best;
        }
        const uint8_t* match = window_ + candidate;
        // Cheap rejection first: a candidate must beat best, so it must agree on the bytes up
        // to offset best (the last eight of them are probed in one load), and at 0 and 1 (with
        // the same hash, the byte at 2 then agrees too).
        if (!tail.agrees(match) || load16(match) != scanStart)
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
        tail = TailProbe(scan, best);
    } while ((candidate = prev_[candidate & kWindowMask]) > limit && --chain != 0);
    return best;
}

}  // namespace zw
