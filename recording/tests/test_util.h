#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::recording::testing {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<std::uint8_t> bytes_of(const std::string& s);

// 16-bit mono 8 kHz samples where window k (2,000 samples) is a square wave whose
// RMS level is levels[k] dB full scale (-120 or lower: digital silence).
std::vector<std::uint8_t> samples_at_levels(const std::vector<double>& levels);

// A classic 44-byte header followed by the samples.
std::vector<std::uint8_t> wav44(const std::vector<std::uint8_t>& samples);
// A header as ffmpeg writes it: fmt, then a LIST/INFO chunk, then data (78 bytes).
std::vector<std::uint8_t> wav_with_list(const std::vector<std::uint8_t>& samples);

// Whether a program is installed (found in PATH).
bool have_program(const std::string& name);

}  // namespace tavrin::recording::testing
