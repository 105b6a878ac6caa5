/*
 * Builds length-limited canonical Huffman codes from symbol frequencies and adds up what the block
 * would cost with them. build merges nodes through a heap, assignLengths derives the code lengths,
 * limitLengths repairs those that are too long, and assignCanonicalCodes turns lengths into codes.
 * work.heap does two jobs: the live heap grows from the front, while removed nodes collect at the
 * back, rarest last. The later steps depend on that order.
 */
#include "zipwriter/HuffmanTree.h"

namespace zw {

namespace {

// Deflate packs bits from the lowest up but sends Huffman codes from their top bit, so codes are
// stored reversed: 110 becomes 011.
uint16_t reverseBits(unsigned code, unsigned length)
{
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return static_cast<uint16_t>(reversed);
}

}  // namespace

bool assignCanonicalCodes(HuffmanCode* codes, int maxSymbol, const uint16_t* lengthCount)
{
    uint16_t nextCode[kMaxBits + 1] = {};
    unsigned code = 0;
    // Finds the first code of each length. With one code of length 1, one of length 2 and two of
    // length 3, they are 0, 10 and 110, and the last code is 111. lengthCount[0] must be 0.
    for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + lengthCount[bits - 1]) << 1;
        nextCode[bits] = static_cast<uint16_t>(code);
    }
    // The lengths fill the code space exactly when the last code of kMaxBits bits would be all
    // ones.
    const bool complete = code + lengthCount[kMaxBits] - 1 == (1u << kMaxBits) - 1;
    for (int n = 0; n <= maxSymbol; ++n) {
        const unsigned length = codes[n].length;
        if (length != 0)
            codes[n].code = reverseBits(nextCode[length]++, length);
    }
    return complete;
}

HuffmanTree::HuffmanTree(unsigned symbols, unsigned maxLength, const uint8_t* extraBits, unsigned extraBase,
                         const HuffmanCode* fixed)
    : symbols_(symbols), maxLength_(maxLength), extraBits_(extraBits), extraBase_(extraBase), fixed_(fixed)
{
}

void HuffmanTree::clearFrequencies()
{
    // Only the symbols need clearing, because build sets the frequency of each inner node as it
    // creates it.
    for (unsigned n = 0; n < symbols_; ++n)
        frequency_[n] = 0;
}

void HuffmanTree::siftDown(TreeWorkspace& work, unsigned heapLength, unsigned k) const
{
    // The node is held aside while smaller children move up, and is written once where it comes to
    // rest.
    const uint16_t node = work.heap[k];
    for (unsigned child = k << 1; child <= heapLength; child <<= 1) {
        if (child < heapLength && smaller(work, work.heap[child + 1], work.heap[child]))
            ++child;
        if (smaller(work, node, work.heap[child]))
            break;
        work.heap[k] = work.heap[child];
        k = child;
    }
    work.heap[k] = node;
}

DeflateFailure HuffmanTree::build(TreeWorkspace& work, BlockCost& cost)
{
    unsigned heapLength = 0;
    unsigned heapMax = kHeapSize;
    maxSymbol_ = -1;
    for (unsigned n = 0; n < symbols_; ++n) {
        if (frequency_[n] == 0) {
            codes_[n].length = 0;
            continue;
        }
        // The heap starts at index 1, so the children of k are 2k and 2k + 1.
        work.heap[++heapLength] = static_cast<uint16_t>(n);
        maxSymbol_ = static_cast<int>(n);
        work.depth[n] = 0;
    }

    // A decoder needs at least two codes: give unused symbols a token frequency. Their cost
    // is taken back here because they are never sent.
    while (heapLength < 2) {
        // Picks a low symbol not yet in the heap. If only symbol 5 is used it adds 0; if none is
        // used it adds 0 and then 1.
        const unsigned node = maxSymbol_ < 2 ? static_cast<unsigned>(++maxSymbol_) : 0;
        work.heap[++heapLength] = static_cast<uint16_t>(node);
        frequency_[node] = 1;
        work.depth[node] = 0;
        // A tree of two leaves gives each a one-bit code, so one bit is what assignLengths will
        // add for this symbol.
        cost.dynamicBits -= 1;
        if (fixed_ != nullptr)
            cost.fixedBits -= fixed_[node].length;
    }

    for (unsigned k = heapLength / 2; k >= 1; --k)
        siftDown(work, heapLength, k);

    unsigned next = symbols_;
    do {
        // Takes the two rarest nodes and puts their parent in the root's place. Frequencies 5, 2,
        // 1, 1 merge as 1+1=2, 2+2=4 and 4+5=9, giving lengths 1, 2, 3, 3 and 15 bits in all.
        const uint16_t a = work.heap[1];
        work.heap[1] = work.heap[heapLength--];
        siftDown(work, heapLength, 1);
        const uint16_t b = work.heap[1];
        work.heap[--heapMax] = a;
        work.heap[--heapMax] = b;
        frequency_[next] = static_cast<uint16_t>(frequency_[a] + frequency_[b]);
        work.depth[next] = static_cast<uint8_t>((work.depth[a] >= work.depth[b] ? work.depth[a] : work.depth[b]) + 1);
        work.parent[a] = work.parent[b] = static_cast<uint16_t>(next);
        work.heap[1] = static_cast<uint16_t>(next++);
        siftDown(work, heapLength, 1);
    } while (heapLength >= 2);
    // The root goes in last, so heapMax now points at it.
    work.heap[--heapMax] = work.heap[1];

    assignLengths(work, heapMax, cost);
    if (!assignCanonicalCodes(codes_, maxSymbol_, work.lengthCount))
        return DeflateFailure::BitCounts;
    return DeflateFailure::None;
}

// Walks the nodes from the root down (the sorted part of the heap), so every parent has its
// length before its children.
void HuffmanTree::assignLengths(TreeWorkspace& work, unsigned heapMax, BlockCost& cost)
{
    for (auto& count : work.lengthCount)
        count = 0;
    work.nodeLength[work.heap[heapMax]] = 0;

    int overflow = 0;
    for (unsigned h = heapMax + 1; h < kHeapSize; ++h) {
        const unsigned n = work.heap[h];
        unsigned bits = work.nodeLength[work.parent[n]] + 1u;
        // The clamped length is stored, so nodes below a clamped one are clamped and counted in
        // overflow as well.
        if (bits > maxLength_) {
            bits = maxLength_;
            ++overflow;
        }
        work.nodeLength[n] = static_cast<uint8_t>(bits);
        // Inner nodes are numbered from symbols_ up. They need a length for their children's sake
        // but get no code.
        if (static_cast<int>(n) > maxSymbol_)
            continue;
        codes_[n].length = static_cast<uint16_t>(bits);
        ++work.lengthCount[bits];
        const unsigned extra = extraBitsOf(n);
        cost.dynamicBits += static_cast<uint64_t>(frequency_[n]) * (bits + extra);
        if (fixed_ != nullptr)
            cost.fixedBits += static_cast<uint64_t>(frequency_[n]) * (fixed_[n].length + extra);
    }
    if (overflow > 0)
        limitLengths(work, overflow, cost);
}

// Some leaves came out longer than allowed: move leaves down from shorter lengths until the
// counts fit again, then hand the lengths back out, longest to the rarest symbols.
void HuffmanTree::limitLengths(TreeWorkspace& work, int overflow, BlockCost& cost)
{
    do {
        // Turns the deepest shorter leaf into a parent of itself and one overflowing leaf. With a
        // limit of 7 and that leaf at 5, length 5 loses one, 6 gains two and 7 loses one. Each
        // pass settles two overflowing nodes.
        unsigned bits = maxLength_ - 1;
        while (work.lengthCount[bits] == 0)
            --bits;
        --work.lengthCount[bits];
        work.lengthCount[bits + 1] += 2;
        --work.lengthCount[maxLength_];
        overflow -= 2;
    } while (overflow > 0);

    unsigned h = kHeapSize;
    for (unsigned bits = maxLength_; bits != 0; --bits) {
        unsigned n = work.lengthCount[bits];
        // n counts leaves only, so the inner nodes skipped below do not use it up.
        while (n != 0) {
            const unsigned m = work.heap[--h];
            if (static_cast<int>(m) > maxSymbol_)
                continue;
            if (codes_[m].length != bits) {
                const int64_t change = static_cast<int64_t>(bits) - codes_[m].length;
                // Only the change is added, since assignLengths has already counted the old
                // length. Going from 6 to 7 bits at frequency 10 adds 10. The extra bits and the
                // fixed cost do not depend on this length.
                cost.dynamicBits += static_cast<uint64_t>(change * frequency_[m]);
                codes_[m].length = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

}  // namespace zw
