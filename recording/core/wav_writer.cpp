/*
 * Builds a 44-byte float WAV header and stores sample packets behind it. The calls go in the order
 * open, writeInitialHeader, append, finish: the header first claims no data, and finish replaces
 * it using the channel count and rate kept from writeInitialHeader. The place of the next packet
 * comes from written_, which grows only after a packet is stored whole.
 */
#include "recording/core/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recording/core/session_store.h"

namespace tavrin::recording {

namespace {

// WAV fields are little-endian, and shifting gives that order whatever the host uses: 0x1234 is
// stored as 34 12.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes the whole buffer at offset (or at the end when offset < 0); errno or 0.
int write_fully(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = offset >= 0 ? ::pwrite(fd, data, size, offset) : ::write(fd, data, size);
        if (n < 0) {
            // A signal arrived before any byte was transferred, so the same range is tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

}  // namespace

std::array<std::uint8_t, 44> float_wav_header(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t dataBytes) {
    std::array<std::uint8_t, 44> h{};
    const auto blockAlign = static_cast<std::uint16_t>(channels * 4);
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples.
    put32(h.data() + 4, dataBytes + 36);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 3);  // IEEE float
    put16(h.data() + 22, channels);
    put32(h.data() + 24, sampleRate);
    // Bytes per second; stereo at 48000 Hz gives 48000 * 8 = 384000.
    put32(h.data() + 28, sampleRate * blockAlign);
    put16(h.data() + 32, blockAlign);
    put16(h.data() + 34, 32);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataBytes);
    return h;
}

FloatWavWriter::~FloatWavWriter() {
    // Closes without touching the header, so a track that never reached finish keeps the length
    // written earlier.
    if (fd_ >= 0) ::close(fd_);
}

Result<void> FloatWavWriter::open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Error{system_error_text(errno)};
    return {};
}

Result<void> FloatWavWriter::writeInitialHeader(std::uint16_t channels, std::uint32_t sampleRate) {
    channels_ = channels;
    rate_ = sampleRate;
    const auto h = float_wav_header(channels, sampleRate, 0);
    if (int e = write_fully(fd_, h.data(), h.size(), 0)) return Error{system_error_text(e)};
    if (::lseek(fd_, static_cast<off_t>(h.size()), SEEK_SET) < 0) return Error{system_error_text(errno)};
    return {};
}

FloatWavWriter::Append FloatWavWriter::append(const std::uint8_t* data, std::size_t size) {
    // A packet that lands exactly on the limit still fits: with a limit of 1000 and 960 written,
    // 40 bytes go in and 41 do not.
    if (written_ + size > maxData_) return Append::Full;
    const off_t at = static_cast<off_t>(44 + written_);
    if (write_fully(fd_, data, size, at) != 0) {
        // Drop whatever part of the packet made it, so the data stays packet-aligned.
        if (::ftruncate(fd_, at) != 0) { /* the next packet overwrites it */ }
        return Append::Failed;
    }
    written_ += size;
    return Append::Written;
}

void FloatWavWriter::finish(std::uint64_t dataBytes) {
    if (fd_ < 0) return;
    // The length comes from the caller, not from written_, so the two must agree for the header to
    // match the samples.
    const auto h = float_wav_header(channels_, rate_, static_cast<std::uint32_t>(dataBytes));
    (void)write_fully(fd_, h.data(), h.size(), 0);
    (void)::fsync(fd_);
    ::close(fd_);
    // Makes a second finish return early and keeps the destructor from closing the same descriptor
    // number again.
    fd_ = -1;
}

}  // namespace tavrin::recording
