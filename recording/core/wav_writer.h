#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "shell/core/result.h"

namespace tavrin::recording {

// The 44-byte header of a WAV file of interleaved 32-bit IEEE float samples.
std::array<std::uint8_t, 44> float_wav_header(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t dataBytes);

// The largest sample data a WAV header can describe (its RIFF size is data + 36).
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// Writes a float WAV track: header with length 0 on open, samples appended, header
// rewritten with the real length at finish. Data past the size limit is refused,
// so the file always stays a valid WAV.
class FloatWavWriter {
public:
    explicit FloatWavWriter(std::uint64_t maxDataBytes = kMaxWavDataBytes) : maxData_(maxDataBytes) {}
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    // Creates or truncates path. Error: the system error text.
    Result<void> open(const std::filesystem::path& path);
    // Writes the header with data length 0. Error: the system error text.
    Result<void> writeInitialHeader(std::uint16_t channels, std::uint32_t sampleRate);

    enum class Append { Written, Failed, Full };
    // Appends one packet whole, or nothing: a write error or a packet that would pass
    // the size limit leaves the file as it was.
    Append append(const std::uint8_t* data, std::size_t size);

    // Rewrites the header with dataBytes (mod 2^32), flushes and closes. Errors ignored.
    void finish(std::uint64_t dataBytes);

    std::uint64_t written() const { return written_; }

private:
    int fd_ = -1;
    std::uint64_t maxData_;
    std::uint64_t written_ = 0;
    std::uint16_t channels_ = 0;
    std::uint32_t rate_ = 0;
};

}  // namespace tavrin::recording
