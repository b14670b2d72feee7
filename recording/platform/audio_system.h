#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.h"

namespace tavrin::recording {

// What the default output device is, as far as the system tells.
enum class OutputKind { Headset, Builtin, Unknown };

inline std::string_view output_kind_text(OutputKind kind) {
    switch (kind) {
        case OutputKind::Headset: return "headset";
        case OutputKind::Builtin: return "builtin";
        case OutputKind::Unknown: break;
    }
    return "unknown";
}

// The sample format a loopback source delivers. formatTag 3 is IEEE float (an
// extensible format describing float is reported as 3 by the backend).
struct SampleFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;

    bool isFloat32() const { return formatTag == 3 && bitsPerSample == 32; }
};

// One packet taken from the device.
struct Packet {
    bool ok = false;               // false: taking it failed with status
    std::int32_t status = 0;
    const std::uint8_t* data = nullptr;  // null or silent: the packet is silence
    std::uint32_t frames = 0;
    bool silent = false;
};

// A running capture of what the default output device plays. Used by one thread
// only, from open to destruction.
class LoopbackSource {
public:
    virtual ~LoopbackSource() = default;
    virtual SampleFormat format() const = 0;
    // Frames in the next packet (0: none ready); nothing when asking failed.
    virtual std::optional<std::uint32_t> nextPacketFrames() = 0;
    // Takes the next packet; it stays valid until releasePacket().
    virtual Packet takePacket() = 0;
    virtual void releasePacket() = 0;
    // Nothing was ready: wait up to at most d for data (or just sleep).
    virtual void idle(std::chrono::milliseconds d) = 0;
    // Stops the device stream; further calls are not made.
    virtual void stop() = 0;
};

// The system's audio output as the recording needs it. One implementation per
// platform; every member may be called from any thread.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    virtual OutputKind outputKind() = 0;
    // Whether the default output device can be reached.
    virtual bool deviceReachable() = 0;
    // Opens and starts the loopback capture of the default output. The error text
    // carries its step code ("NO_DEVICE: ...", "INIT: ...", ...). cancel is set when
    // the caller stopped waiting; a backend gives up its waits then.
    virtual Result<std::unique_ptr<LoopbackSource>> openLoopback(const std::atomic<bool>& cancel) = 0;
    // Tag of the capture summary line, "linux" for "[screen-audio/linux] ".
    virtual std::string backendTag() const = 0;
};

}  // namespace tavrin::recording
