// Compares our raw deflate encoder with zlib at level 8 (same window, memory level and
// strategy) on a corpus of text, a binary, WAV, FLAC and Ogg: compressed size and throughput,
// as ratios ours / zlib, both measured in the same run.
//
// usage: zipwriter-bench [WORKDIR] [REPEATS]

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zipwriter/DeflateEncoder.h"
#include "zipwriter/ZipFormat.h"

namespace {

// English-like text: the licence texts on the system, then generated sentences to 4 MiB.
Bytes makeText()
{
    // If the licence texts alone reach 4 MiB, no sentence is added. The size is tested only
    // between sentences, so generated text ends slightly above 4 MiB.
    Bytes text;
    for (const char* name : {"GPL-3", "LGPL-2.1", "Apache-2.0", "Artistic", "MPL-2.0", "GFDL-1.3"}) {
        const Bytes part = readFile(std::string("/usr/share/common-licenses/") + name);
        text.insert(text.end(), part.begin(), part.end());
    }
    static const char* words[] = {"the",   "audio", "file",    "is",     "converted", "into",  "a",
                                  "new",   "frame", "sample",  "rate",   "of",        "every", "channel",
                                  "block", "with",  "stereo",  "output", "archive",   "entry", "and",
                                  "when",  "user",  "drops",   "window", "progress",  "bar",   "shows"};
    // The fixed seed repeats the same draws on every run, so sizes stay comparable between runs
    // built with the same standard library.
    std::mt19937 rng(7);
    std::geometric_distribution<int> pick(0.15);
    while (text.size() < (4u << 20)) {
        const int sentence = 5 + static_cast<int>(rng() % 12);
        for (int w = 0; w < sentence; ++w) {
            // Index 0 comes up with probability 0.15 and each later one 0.85 times as often as the
            // one before, which gives the skewed word frequencies of real text. The distribution
            // has no upper bound, so about 1.2% of the draws pass the last index, 27, or hit it,
            // and all of these become "shows".
            const char* word = words[std::min<int>(pick(rng), std::size(words) - 1)];
            text.insert(text.end(), word, word + std::strlen(word));
            text.push_back(w + 1 == sentence ? '.' : ' ');
        }
        text.push_back(rng() % 4 == 0 ? '\n' : ' ');
    }
    return text;
}

// Low byte first whatever the host's byte order, as RIFF wants its numbers; put32 relies on this
// and writes its low half first.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// 20 s of 16-bit stereo at 44.1 kHz: chords of decaying partials with a little noise.
Bytes makeWav()
{
    const uint32_t rate = 44100;
    const uint32_t frames = rate * 20;
    Bytes wav;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte chunk header: the 44 header bytes count as 36, plus
    // 4 bytes per frame. With 882000 frames that is 3528036, and the data size below is 3528000.
    put32(wav, 36 + frames * 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 2);
    put32(wav, rate);
    // Bytes per second: a frame is 2 channels of 2 bytes, so 44100 * 4 = 176400. Changing the
    // channels or the sample width means changing every 4 in this method.
    put32(wav, rate * 4);
    put16(wav, 4);
    put16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put32(wav, frames * 4);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 60.0);
    const double notes[] = {220.0, 261.63, 329.63, 392.0, 293.66, 349.23};
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // A new chord starts every half second and the four repeat every 2 s, while `local`
        // restarts the decay. At t = 1.75 the chord is 3, `local` is 0.25 and the notes are 3, 4
        // and 5.
        const int chord = static_cast<int>(t * 2) % 4;
        const double local = std::fmod(t, 0.5);
        double left = 0, right = 0;
        for (int k = 0; k < 3; ++k) {
            const double f = notes[(chord + k) % 6];
            const double envelope = std::exp(-3.0 * local);
            left += 5000 * envelope * std::sin(2 * M_PI * f * t) + 1200 * envelope * std::sin(4 * M_PI * f * t);
            // The phase shift grows with k and the second partial is missing here, so the right
            // channel is no scaled copy of the left.
            right += 4500 * envelope * std::sin(2 * M_PI * f * t + 0.3 * k);
        }
        // Converting a double outside the int16_t range is undefined, hence the clamp first. The
        // step through int16_t then keeps the two's complement bits of negative samples for put16.
        put16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(left + noise(rng), -32768.0, 32767.0))));
        put16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(right + noise(rng), -32768.0, 32767.0))));
    }
    return wav;
}

// Runs the whole input through the encoder in memory and returns the compressed size. An encoder
// error ends the program, so no row is ever printed from a failed encode. The static buffer is
// shared by all calls, so two must not run at once.
size_t encodeOurs(zw::DeflateEncoder& encoder, const Bytes& input, Bytes* keep)
{
    static uint8_t buffer[zw::kIoBufferSize];
    MemoryStream stream;
    stream.input = &input;
    // Room for the input plus an eighth and 64 bytes, so output up to that size grows without
    // reallocating inside the measured time.
    stream.output.reserve(input.size() + input.size() / 8 + 64);
    uint16_t flags = 0;
    const zw::DeflateResult result = encoder.encode(8, readMemory, flushMemory, &stream, buffer, sizeof buffer, flags);
    if (!result.ok()) {
        std::fprintf(stderr, "encoder error: %s\n", result.message());
        std::exit(1);
    }
    // Timed calls pass null, which keeps this copy out of the measurement.
    if (keep != nullptr)
        *keep = stream.output;
    return stream.output.size();
}

size_t encodeZlib(const Bytes& input)
{
    static Bytes out;
    // Sized for input that doesn't compress, so that one deflate call with Z_FINISH can take the
    // whole stream. The vector is static and keeps its memory between repeats.
    out.resize(compressBound(static_cast<uLong>(input.size())) + 64);
    z_stream z{};
    // The negative window size asks for raw deflate without zlib's header and checksum, so both
    // sizes count the same kind of stream.
    deflateInit2(&z, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// Takes the shortest run rather than the mean, because other load on the machine can only add
// time. `repeats` must be at least 1, or the starting value 1e30 is returned; main sees to that.
template <typename F>
double bestSeconds(int repeats, F run)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/zipwriter-bench";
    // atoi gives 0 for text that is no number, which becomes 1 run here.
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::system(("mkdir -p '" + dir + "'").c_str());

    const Bytes wav = makeWav();
    writeFile(dir + "/music.wav", wav);
    // A missing or failing tool gives a nonzero status, and its format is then left out of the
    // corpus instead of ending the benchmark. The fixed serial for oggenc keeps its output from
    // changing with a random stream number.
    const bool haveFlac = std::system(("flac -s -f -o '" + dir + "/music.flac' '" + dir + "/music.wav'").c_str()) == 0;
    const bool haveOgg = std::system(("oggenc -Q --serial 1 -o '" + dir + "/music.ogg' '" + dir + "/music.wav'").c_str()) == 0;

    struct Input {
        const char* name;
        Bytes data;
    };
    std::vector<Input> corpus;
    corpus.push_back({"text", makeText()});
    corpus.push_back({"binary (cmake)", readFile("/usr/bin/cmake")});
    corpus.push_back({"WAV", wav});
    if (haveFlac)
        corpus.push_back({"FLAC", readFile(dir + "/music.flac")});
    if (haveOgg)
        corpus.push_back({"Ogg", readFile(dir + "/music.ogg")});

    // One encoder serves all inputs and repeats, so its construction is in no measured time.
    auto encoder = std::make_unique<zw::DeflateEncoder>();
    std::printf("zlib %s, best of %d runs\n\n", zlibVersion(), repeats);
    std::printf("| input | bytes | ours | zlib-8 | size ratio | ours MB/s | zlib MB/s | throughput ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    bool allOk = true;
    for (const Input& input : corpus) {
        Bytes ours;
        const size_t ourSize = encodeOurs(*encoder, input.data, &ours);
        Bytes back;
        // Checked before any timing: a stream that doesn't decode to the input gets a failure row
        // instead of figures. The other inputs still run, but the exit status becomes 1.
        if (!inflateRaw(ours, back) || back != input.data) {
            std::printf("| %s | round trip FAILED |\n", input.name);
            allOk = false;
            continue;
        }
        const size_t zlibSize = encodeZlib(input.data);
        const double ourTime = bestSeconds(repeats, [&] { encodeOurs(*encoder, input.data, nullptr); });
        const double zlibTime = bestSeconds(repeats, [&] { encodeZlib(input.data); });
        const double mb = static_cast<double>(input.data.size()) / 1e6;
        // A size ratio below 1 means our output is smaller; a throughput ratio above 1 means we
        // are faster. The latter is zlib's time over ours because the megabytes cancel out: 0.2 s
        // against 0.1 s gives 2.00.
        std::printf("| %s | %zu | %zu | %zu | %.4f | %.1f | %.1f | %.2f |\n", input.name, input.data.size(), ourSize,
                    zlibSize, static_cast<double>(ourSize) / static_cast<double>(zlibSize), mb / ourTime,
                    mb / zlibTime, zlibTime / ourTime);
    }
    return allOk ? 0 : 1;
}
