/*
 * Turns a block's tallied literals and matches into deflate bits. A flush builds the trees from
 * the symbol frequencies, compares the sizes of the three block forms, sends the chosen one
 * through the shared BitWriter and clears the tallies for the next block. The stream must be
 * started with init first, because tallying and sending both read the lookup tables it fills.
 * compressedBits_ is worked out from the costs, apart from the writer's own count of bits, and the
 * two must agree after each block.
 */
#include "zipwriter/BlockWriter.h"

#include <initializer_list>

namespace zw {

namespace {

// The fewest bit-length code lengths a dynamic header may send.
constexpr unsigned kMinBitLengthCodes = 4;

}  // namespace

// The trees receive the fixed code arrays before the constructor body fills them. The bit-length
// tree has no fixed form, hence the null.
BlockWriter::BlockWriter(BitWriter& bits)
    : bits_(bits),
      literalTree_(kLiteralLengthCodes, kMaxBits, kLengthExtraBits, kLiterals + 1, fixedLiteral_),
      distanceTree_(kDistanceCodes, kMaxBits, kDistanceExtraBits, 0, fixedDistance_),
      bitLengthTree_(kBitLengthCodes, kMaxBitLengthBits, kBitLengthExtraBits, 0, nullptr)
{
    // The fixed codes never change, so one build serves every stream.
    buildFixedCodes();
}

DeflateFailure BlockWriter::init(int level)
{
    level_ = level;
    compressedBits_ = 0;
    const DeflateFailure failure = buildTables();
    startBlock();
    return failure;
}

// Spreads each code over the run of values it covers, 2 to the power of its extra bits. Length
// code 8 has one extra bit, so it covers indexes 8 and 9, which are lengths 11 and 12.
DeflateFailure BlockWriter::buildTables()
{
    unsigned length = 0;
    unsigned code = 0;
    for (; code < kLengthCodes - 1; ++code) {
        baseLength_[code] = static_cast<uint16_t>(length);
        for (unsigned n = 0; n < (1u << kLengthExtraBits[code]) && length < 256; ++n)
            lengthCode_[length++] = static_cast<uint8_t>(code);
    }
    baseLength_[code] = 0;
    if (length != 256)
        return DeflateFailure::LengthTable;
    // Length 258 also fits code 27 with all extra bits set; it has a code of its own.
    lengthCode_[255] = static_cast<uint8_t>(code);

    unsigned distance = 0;
    for (code = 0; code < 16; ++code) {
        baseDistance_[code] = static_cast<uint16_t>(distance);
        for (unsigned n = 0; n < (1u << kDistanceExtraBits[code]) && distance < 256; ++n)
            distanceCode_[distance++] = static_cast<uint8_t>(code);
    }
    if (distance != 256)
        return DeflateFailure::DistanceTable;
    // From here distances count in steps of 128. 256 >> 7 is 2, so the first far entry is
    // distanceCode_[258]; entries 256 and 257 stay unset, as smaller distances use the direct
    // half.
    distance >>= 7;
    for (; code < kDistanceCodes; ++code) {
        baseDistance_[code] = static_cast<uint16_t>(distance << 7);
        for (unsigned n = 0; n < (1u << (kDistanceExtraBits[code] - 7)) && distance < 256; ++n)
            distanceCode_[256 + distance++] = static_cast<uint8_t>(code);
    }
    if (distance != 256)
        return DeflateFailure::FarDistanceTable;
    return DeflateFailure::None;
}

void BlockWriter::buildFixedCodes()
{
    // The fixed literal/length code lengths by symbol range, and the 5-bit distance codes.
    struct Range {
        unsigned last;
        uint16_t length;
    };
    constexpr Range kFixedLiteralLengths[] = {{143, 8}, {255, 9}, {279, 7}, {kFixedLiteralCodes - 1, 8}};
    constexpr uint16_t kFixedDistanceLength = 5;

    uint16_t lengthCount[kMaxBits + 1] = {};
    unsigned n = 0;
    // n carries on from range to range, so each row covers the symbols after the row before: 144
    // to 255 get 9 bits, 256 to 279 get 7.
    for (const Range& range : kFixedLiteralLengths) {
        for (; n <= range.last; ++n, ++lengthCount[range.length])
            fixedLiteral_[n].length = range.length;
    }
    assignCanonicalCodes(fixedLiteral_, kFixedLiteralCodes - 1, lengthCount);

    uint16_t distanceCount[kMaxBits + 1] = {};
    for (auto& code : fixedDistance_)
        code.length = kFixedDistanceLength;
    // The 30 distance codes do not fill the 5-bit space, so completeness is not asked here.
    distanceCount[kFixedDistanceLength] = kDistanceCodes;
    assignCanonicalCodes(fixedDistance_, kDistanceCodes - 1, distanceCount);
}

void BlockWriter::startBlock()
{
    literalTree_.clearFrequencies();
    distanceTree_.clearFrequencies();
    bitLengthTree_.clearFrequencies();
    // The end-of-block symbol is sent without being tallied, so it is counted here; otherwise a
    // dynamic tree would have no code for it.
    literalTree_.count(kEndBlock);
    entries_ = 0;
    // Levels 1 and 2 first stop at a full buffer, where endsHere answers true before it reaches
    // the early test.
    nextCheck_ = level_ > 2 ? kEarlyEndInterval : kFullBuffer;
}

// Every distance has an entry, so the entries fill up first.
static_assert(kDistanceBufferSize >= kLiteralBufferSize, "the distance buffer cannot fill before the entries");

bool BlockWriter::endsHere(int64_t blockBytes)
{
    if (entries_ == kFullBuffer)
        return true;
    // nextEntry tests for equality, so a checkpoint beyond kFullBuffer would let tallies run past
    // the end of symbols_.
    nextCheck_ = entries_ + kEarlyEndInterval < kFullBuffer ? entries_ + kEarlyEndInterval : kFullBuffer;
    return worthEndingEarly(blockBytes);
}

// Ends a block early when it holds mostly literals yet its rough coded size is already under
// half its input: the statistics have likely changed and a new tree will pay for itself.
bool BlockWriter::worthEndingEarly(int64_t blockBytes) const
{
    // Reckons 8 bits for each entry, and for a match 5 more plus its distance's extra bits. With
    // 4000 entries, 1000 of them matches with 3 extra bits, that is 40000 bits or 5000 bytes, so
    // the block ends if it covered at least 10002 bytes.
    uint64_t outBits = static_cast<uint64_t>(entries_) * 8;
    uint32_t matches = 0;
    for (unsigned code = 0; code < kDistanceCodes; ++code) {
        matches += distanceTree_.frequency(code);
        outBits += static_cast<uint64_t>(distanceTree_.frequency(code)) * (5 + kDistanceExtraBits[code]);
    }
    const int64_t outBytes = static_cast<int64_t>(outBits >> 3);
    return matches < entries_ / 2 && outBytes < blockBytes / 2;
}

// Run-length codes a tree's code lengths with the repeat symbols 16, 17 and 18. The same walk
// first counts the bit-length frequencies, then sends the codes.
template <typename Emit>
DeflateFailure BlockWriter::walkLengthRuns(const HuffmanTree& tree, Emit emit)
{
    // No code length has this value, so the last run always ends at the last symbol.
    constexpr unsigned kSentinel = 0xFFFF;
    const HuffmanCode* codes = tree.codes();
    const int maxSymbol = tree.maxSymbol();
    int previous = -1;
    unsigned next = codes[0].length;
    unsigned count = 0;
    // A fresh non-zero run may be 7 long: the length itself, then a repeat of up to 6. Zeros need
    // no such first send.
    unsigned maxCount = next == 0 ? 138 : 7;
    unsigned minCount = next == 0 ? 3 : 4;

    for (int n = 0; n <= maxSymbol; ++n) {
        const unsigned current = next;
        next = n + 1 <= maxSymbol ? codes[n + 1].length : kSentinel;
        if (++count < maxCount && current == next)
            continue;
        // Nine codes of length 5 go out as 5, a repeat of 6, then 5 and 5, because the two left
        // over are fewer than minCount.
        if (count < minCount) {
            for (; count != 0; --count)
                emit(current, 0, 0);
        } else if (current != 0) {
            if (static_cast<int>(current) != previous) {
                emit(current, 0, 0);
                --count;
            }
            // The two extra bits hold count - 3, so they can only express 3 to 6.
            if (count < 3 || count > 6)
                return DeflateFailure::RepeatCount;
            emit(kRepeatPrevious, count - 3, 2);
        } else if (count <= 10) {
            // Three extra bits reach 10 zeros; the seven used for longer runs reach 11 + 127 =
            // 138.
            emit(kRepeatZero3, count - 3, 3);
        } else {
            emit(kRepeatZero11, count - 11, 7);
        }
        count = 0;
        previous = static_cast<int>(current);
        if (next == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (current == next) {
            // The run was cut at its limit and its length is already sent, so what follows can be
            // repeats alone.
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
    return DeflateFailure::None;
}

// The literal and distance trees, then the tree that codes their code lengths.
DeflateFailure BlockWriter::buildTrees(BlockCost& cost)
{
    auto countSymbol = [this](unsigned symbol, unsigned, unsigned) { bitLengthTree_.count(symbol); };
    for (HuffmanTree* tree : {&literalTree_, &distanceTree_}) {
        const DeflateFailure failure = tree->build(work_, cost);
        if (failure != DeflateFailure::None)
            return failure;
    }
    // The walk reads the lengths the builds have just assigned, so both builds must be finished
    // first.
    for (const HuffmanTree* tree : {&literalTree_, &distanceTree_}) {
        const DeflateFailure failure = walkLengthRuns(*tree, countSymbol);
        if (failure != DeflateFailure::None)
            return failure;
    }
    return bitLengthTree_.build(work_, cost);
}

// How many bit-length code lengths the header sends.
unsigned BlockWriter::bitLengthCodesSent() const
{
    unsigned sent = kBitLengthCodes;
    // Trailing zero lengths in the sending order are left off, since a decoder takes unsent ones
    // as zero.
    while (sent > kMinBitLengthCodes && bitLengthTree_.codes()[kBitLengthOrder[sent - 1]].length == 0)
        --sent;
    return sent;
}

BlockFlush BlockWriter::flush(const uint8_t* block, uint32_t count, bool last)
{
    BlockCost cost;
    DeflateFailure failure = buildTrees(cost);
    if (failure != DeflateFailure::None)
        return {0, failure};
    const unsigned bitLengthCodes = bitLengthCodesSent();
    // Adds what sendTrees spends on the counts and the bit-length code lengths: with 14 lengths,
    // 42 + 14 = 56 bits. A change there must be matched here, or the size check below fails.
    cost.dynamicBits += 3 * bitLengthCodes + 5 + 5 + 4;

    // Adds the 3 header bits and rounds up: 100 bits give 110 >> 3 = 13 bytes.
    const uint64_t dynamicBytes = (cost.dynamicBits + 3 + 7) >> 3;
    const uint64_t fixedBytes = (cost.fixedBits + 3 + 7) >> 3;
    const uint64_t codedBytes = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
    lastChoice_ = {kDynamicBlock, fixedBytes, dynamicBytes};

    const unsigned lastBit = last ? 1 : 0;
    // A stored block's length field has 16 bits; a longer block is always coded instead.
    if (block != nullptr && count <= kMaxStoredBlock && count + 4u <= codedBytes) {
        // The 4 bytes in the test are the two 16-bit length fields. Stored wins a tie, so 1000
        // bytes go out raw if coding them would take 1004.
        lastChoice_.type = kStoredBlock;
        sendStored(block, count, last);
    } else if (fixedBytes == codedBytes) {
        lastChoice_.type = kFixedBlock;
        bits_.send((kFixedBlock << 1) + lastBit, 3);
        failure = sendSymbols(fixedLiteral_, fixedDistance_);
        compressedBits_ += 3 + cost.fixedBits;
    } else {
        bits_.send((kDynamicBlock << 1) + lastBit, 3);
        failure = sendTrees(static_cast<unsigned>(literalTree_.maxSymbol()) + 1,
                            static_cast<unsigned>(distanceTree_.maxSymbol()) + 1, bitLengthCodes);
        if (failure == DeflateFailure::None)
            failure = sendSymbols(literalTree_.codes(), distanceTree_.codes());
        compressedBits_ += 3 + cost.dynamicBits;
    }
    // A refused flush callback does not upset this comparison, because the writer goes on counting
    // bits; it shows up in bits_.failure() below.
    if (failure == DeflateFailure::None && compressedBits_ != bits_.bitsSent())
        failure = DeflateFailure::CompressedSize;
    if (failure != DeflateFailure::None)
        return {0, failure};
    startBlock();

    if (last) {
        bits_.alignToByte();
        // Follows the padding that alignToByte adds to the writer's count.
        compressedBits_ = (compressedBits_ + 7) & ~uint64_t{7};
    }
    return {(compressedBits_ + 7) >> 3, bits_.failure()};
}

void BlockWriter::sendStored(const uint8_t* block, uint32_t count, bool last)
{
    bits_.send((kStoredBlock << 1) + (last ? 1 : 0), 3);
    bits_.alignToByte();
    // Header and padding as the writer counts them: from 14 bits, 14 + 3 = 17 is rounded up to 24.
    compressedBits_ = (compressedBits_ + 3 + 7) & ~uint64_t{7};
    compressedBits_ += (static_cast<uint64_t>(count) + 4) * 8;
    bits_.putAlignedShort(static_cast<uint16_t>(count));
    // The format wants the ones' complement of the length after it, as a check for the decoder.
    bits_.putAlignedShort(static_cast<uint16_t>(~count));
    bits_.passThrough(block, count);
}

DeflateFailure BlockWriter::sendTrees(unsigned literalCodes, unsigned distanceCodes, unsigned bitLengthCodes)
{
    constexpr unsigned kMinLiteralCodes = 257;
    constexpr unsigned kMinDistanceCodes = 1;
    // The counts are sent as offsets from these minimums, so a smaller count would wrap around.
    // The largest literal count, 286, goes out as 29 in five bits.
    if (literalCodes < kMinLiteralCodes || distanceCodes < kMinDistanceCodes || bitLengthCodes < kMinBitLengthCodes)
        return DeflateFailure::TooFewCodes;
    if (literalCodes > kLiteralLengthCodes || distanceCodes > kDistanceCodes || bitLengthCodes > kBitLengthCodes)
        return DeflateFailure::TooManyCodes;
    bits_.send(literalCodes - kMinLiteralCodes, 5);
    bits_.send(distanceCodes - kMinDistanceCodes, 5);
    bits_.send(bitLengthCodes - kMinBitLengthCodes, 4);
    const HuffmanCode* bitLengthCodesTable = bitLengthTree_.codes();
    for (unsigned rank = 0; rank < bitLengthCodes; ++rank)
        bits_.send(bitLengthCodesTable[kBitLengthOrder[rank]].length, 3);

    auto sendRun = [this, bitLengthCodesTable](unsigned symbol, unsigned extra, unsigned extraBits) {
        sendCode(bitLengthCodesTable[symbol]);
        if (extraBits != 0)
            bits_.send(extra, extraBits);
    };
    // buildTrees counted with this same walk, so each symbol sent here has a code in the
    // bit-length tree.
    const DeflateFailure failure = walkLengthRuns(literalTree_, sendRun);
    if (failure != DeflateFailure::None)
        return failure;
    return walkLengthRuns(distanceTree_, sendRun);
}

void BlockWriter::buildLengthSends(const HuffmanCode* literalCodes)
{
    for (unsigned lengthIndex = 0; lengthIndex <= kMaxMatch - kMinMatch; ++lengthIndex) {
        const unsigned lengthCode = lengthCode_[lengthIndex];
        const HuffmanCode& code = literalCodes[kLiterals + 1 + lengthCode];
        const unsigned extraBits = kLengthExtraBits[lengthCode];
        // Length 258 has a code of its own and no extra bits, though its index is above the base.
        const uint32_t extra = extraBits != 0 ? lengthIndex - baseLength_[lengthCode] : 0;
        // The Huffman code sits lowest because bits leave from the low end. Index 11 has base 10,
        // so with a 7-bit code its extra value 1 lands at bit 7, and 8 bits are sent.
        lengthSends_[lengthIndex] = {code.code | extra << code.length, code.length + extraBits};
    }
}

DeflateFailure BlockWriter::sendSymbols(const HuffmanCode* literalCodes, const HuffmanCode* distanceCodes)
{
    buildLengthSends(literalCodes);
    {
        // Run gives its pending bits back to bits_ only when destroyed, so the end-of-block code
        // must wait until this scope closes.
        BitWriter::Run run(bits_);
        const uint32_t entries = entries_;
        for (uint32_t entry = 0; entry < entries; ++entry) {
            const uint32_t symbol = symbols_[entry];
            if (!isMatch(symbol)) {
                run.send(literalCodes[symbol].code, literalCodes[symbol].length);
                continue;
            }
            const PackedCode& length = lengthSends_[symbol & 0xFF];
            run.send(length.bits, length.length);
            // Symbols hold the distance from 1 up, which keeps matches at 256 or more, while the
            // tables count from 0. Distance 300 becomes 299, finds code 16 with base 256, and
            // sends 43 as its extra value.
            const unsigned distance = (symbol >> 8) - 1;
            const unsigned distanceCode = distanceCodeOf(distance);
            if (distanceCode >= kDistanceCodes)
                return DeflateFailure::BadDistanceCode;
            const HuffmanCode& code = distanceCodes[distanceCode];
            const uint32_t extra = distance - baseDistance_[distanceCode];
            // At most 15 code bits and 13 extra bits, within the 32 that an unchecked send allows.
            run.send(code.code | extra << code.length, code.length + kDistanceExtraBits[distanceCode]);
        }
    }
    sendCode(literalCodes[kEndBlock]);
    return DeflateFailure::None;
}

}  // namespace zw
