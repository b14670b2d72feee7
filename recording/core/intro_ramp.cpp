/*
 * Works out how much to lift a recording's quiet opening and expresses it as an ffmpeg volume
 * filter. The probe WAV is reduced to its sample bytes, those to one level per quarter second, and
 * the levels to gains for the first six seconds, measured against the loud part of what follows.
 * No state is kept between calls, and too little audio or nothing to lift yields no filter.
 */
#include "recording/core/intro_ramp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavrin::recording {

namespace {

constexpr std::size_t kClassicHeader = 44;
constexpr std::size_t kWindow = 2000;    // 0.25 s at 8 kHz
constexpr std::size_t kMinLevels = 48;   // 12 s of complete windows
constexpr std::size_t kIntroWindows = 24;  // the first 6 s

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

WavData locate_wav_data(std::span<const std::uint8_t> wav) {
    const std::size_t n = wav.size();
    if (n >= 12 && std::memcmp(wav.data(), "RIFF", 4) == 0 && std::memcmp(wav.data() + 8, "WAVE", 4) == 0) {
        std::size_t pos = 12;
        // A full 8-byte chunk header must fit, so body never passes n and the subtraction for
        // available cannot wrap.
        while (pos + 8 <= n) {
            const std::uint32_t size = le32(wav.data() + pos + 4);
            const std::size_t body = pos + 8;
            if (std::memcmp(wav.data() + pos, "data", 4) == 0) {
                const std::size_t available = n - body;
                // A streamed file leaves the size at 0 or 0xFFFFFFFF: take what is there.
                std::size_t len = (size == 0 || size == 0xFFFFFFFFu) ? available : std::min<std::size_t>(size, available);
                return {body, len};
            }
            // Chunks are padded to an even length.
            const std::size_t next = body + static_cast<std::size_t>(size) + (size & 1u);
            // A chunk that claims to run past the end, or a sum that wraps, ends the walk and the
            // 44-byte fallback applies.
            if (next <= pos || next > n) break;
            pos = next;
        }
    }
    if (n <= kClassicHeader) return {n, 0};
    return {kClassicHeader, n - kClassicHeader};
}

std::vector<double> window_levels(std::span<const std::uint8_t> samples) {
    const std::size_t count = samples.size() / 2;
    std::vector<double> levels;
    levels.reserve(count / kWindow);
    for (std::size_t w = 0; w + 1 <= count / kWindow; ++w) {
        double sum = 0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const std::size_t at = (w * kWindow + i) * 2;
            const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(samples[at]) |
                                                     static_cast<std::uint16_t>(samples[at + 1]) << 8);
            const double x = s / 32768.0;
            sum += x * x;
        }
        const double rms = std::sqrt(sum / kWindow);
        // An all-zero window would need the logarithm of 0, so it is set to -120 dB. An rms of 0.1
        // gives -20 dB.
        levels.push_back(rms > 1e-9 ? 20.0 * std::log10(rms) : -120.0);
    }
    return levels;
}

std::optional<std::string> ramp_from_levels(const std::vector<double>& levels) {
    if (levels.size() < kMinLevels) return std::nullopt;
    std::vector<double> rest(levels.begin() + kIntroWindows, levels.end());
    std::stable_sort(rest.begin(), rest.end());
    // The upper quartile of what follows the intro, so pauses weigh little. With 48 levels, 24
    // remain and index 18 is used.
    const double reference = rest[rest.size() * 3 / 4];

    std::vector<double> gains(kIntroWindows, 0.0);
    for (std::size_t k = 0; k < kIntroWindows; ++k) {
        const double diff = reference - levels[k];
        // With a reference of -20 dB, a window at -30 gets 10 dB, one at -40 is capped at 12, and
        // one at -50 is too quiet to be lifted.
        if (diff > 3 && diff <= 25) gains[k] = std::min(diff, 12.0);
    }
    while (!gains.empty() && gains.back() == 0) gains.pop_back();
    if (gains.empty()) return std::nullopt;

    std::string terms;
    char buf[96];
    for (std::size_t k = 0; k < gains.size(); ++k) {
        if (gains[k] <= 0) continue;
        const double a = 0.25 * static_cast<double>(k);
        // The terms are added to 1, so each carries its factor less 1: 10 dB gives 3.1623 - 1 =
        // 2.1623.
        const double factor = std::pow(10.0, gains[k] / 20.0) - 1.0;
        std::snprintf(buf, sizeof buf, "between(t,%.2f,%.2f)*%.4f", a, a + 0.25, factor);
        if (!terms.empty()) terms += '+';
        terms += buf;
    }
    // Without eval=frame ffmpeg works the expression out once, and the gain would not follow the
    // time t.
    return "volume=volume='1+" + terms + "':eval=frame";
}

std::optional<std::string> intro_ramp_filter(std::span<const std::uint8_t> probeWav) {
    if (probeWav.size() <= kClassicHeader) return std::nullopt;
    const WavData data = locate_wav_data(probeWav);
    return ramp_from_levels(window_levels(probeWav.subspan(data.offset, data.size)));
}

}  // namespace tavrin::recording
