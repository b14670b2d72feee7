#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::recording {

// Offset and length of the sample data in a RIFF/WAVE file: the body of its "data"
// chunk, wherever it sits (ffmpeg puts a LIST chunk before it). Files without a
// recognisable data chunk fall back to everything after a 44-byte header.
struct WavData {
    std::size_t offset;
    std::size_t size;
};
WavData locate_wav_data(std::span<const std::uint8_t> wav);

// Levels in dB full scale of each complete 2,000-sample window of 16-bit
// little-endian mono samples (a trailing odd byte is ignored).
std::vector<double> window_levels(std::span<const std::uint8_t> samples);

// The ffmpeg volume filter that lifts the quiet quarter-seconds of the first six
// seconds towards the recording's loud level, or nothing when none needs lifting.
std::optional<std::string> ramp_from_levels(const std::vector<double>& levels);

// The ramp of a probe file: one channel, 8 kHz, signed 16-bit WAV of the first
// 12 seconds of the microphone.
std::optional<std::string> intro_ramp_filter(std::span<const std::uint8_t> probeWav);

}  // namespace tavrin::recording
