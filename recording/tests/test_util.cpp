/*
 * Helpers for the recording tests: whole-file reads and writes, generated sample data, WAV images
 * built in memory and a search of PATH for a program. samples_at_levels yields raw 16-bit samples,
 * which wav44 and wav_with_list can wrap through the shared wav function. Integers are appended
 * byte by byte, low byte first, so the result does not depend on the host's byte order.
 */
#include "test_util.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavrin::recording::testing {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in the failed state as well, so it is reported here too.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void write_text(const std::filesystem::path& p, const std::string& text) { write_bytes(p, bytes_of(text)); }

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> samples_at_levels(const std::vector<double>& levels) {
    std::vector<std::uint8_t> out;
    // 2,000 samples of two bytes for each level.
    out.reserve(levels.size() * 4000);
    for (double db : levels) {
        // A square wave of amplitude a has RMS a.
        const double amp = db <= -120 ? 0.0 : std::pow(10.0, db / 20.0) * 32768.0;
        // Capped because 0 dB gives 32768, one more than int16 holds. -20 dB gives 3276.8, rounded
        // to 3277.
        const auto a = static_cast<std::int16_t>(std::lround(std::min(amp, 32767.0)));
        for (int i = 0; i < 2000; ++i) {
            const std::int16_t s = (i % 2 == 0) ? a : static_cast<std::int16_t>(-a);
            out.push_back(static_cast<std::uint8_t>(s & 0xFF));
            out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    return out;
}

namespace {

// tag must have at least four characters; its NUL is not copied.
void put(std::vector<std::uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

std::vector<std::uint8_t> wav(const std::vector<std::uint8_t>& samples, bool withList) {
    std::vector<std::uint8_t> v;
    // The explicit length is needed since the text holds NUL bytes, at which the plain constructor
    // would stop.
    const std::string info("ISFT\x0e\0\0\0Lavf59.27.100", 22);  // tag, size 14, text with its NUL
    const std::uint32_t listSize = 4 + static_cast<std::uint32_t>(info.size());
    // listSize covers the INFO tag and info, 4 + 22 = 26. The chunk's own tag and size add 8, so
    // extra is 34 and the header grows from 44 to 78 bytes.
    const std::uint32_t extra = withList ? 8 + listSize : 0;
    put(v, "RIFF");
    // The RIFF size leaves out its own tag and size field, hence 36 and not 44.
    put32(v, 36 + extra + static_cast<std::uint32_t>(samples.size()));
    put(v, "WAVE");
    put(v, "fmt ");
    put32(v, 16);
    // PCM, one channel, 8000 samples and 16000 bytes a second, 2 bytes a frame, 16 bits a sample.
    put16(v, 1);
    put16(v, 1);
    put32(v, 8000);
    put32(v, 16000);
    put16(v, 2);
    put16(v, 16);
    if (withList) {
        put(v, "LIST");
        put32(v, listSize);
        put(v, "INFO");
        v.insert(v.end(), info.begin(), info.end());
    }
    put(v, "data");
    put32(v, static_cast<std::uint32_t>(samples.size()));
    v.insert(v.end(), samples.begin(), samples.end());
    return v;
}

}  // namespace

std::vector<std::uint8_t> wav44(const std::vector<std::uint8_t>& samples) { return wav(samples, false); }
std::vector<std::uint8_t> wav_with_list(const std::vector<std::uint8_t>& samples) { return wav(samples, true); }

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find(':', start);
        // The last entry has no colon after it; start then becomes p.size() + 1, which ends the
        // loop.
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace tavrin::recording::testing
