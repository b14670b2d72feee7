#pragma once

#include <chrono>

#include "recording/platform/audio_system.h"

namespace tavrin::recording {

// The system's audio through the PulseAudio client library (also serves PipeWire
// through its PulseAudio layer). The loopback capture records the monitor source of
// the default sink as 32-bit float at the sink's rate and channel count.
class PulseAudioSystem final : public AudioSystem {
public:
    // Each server round trip (connect, query, stream start) gives up after opTimeout.
    explicit PulseAudioSystem(std::chrono::milliseconds opTimeout = std::chrono::seconds(5)) : timeout_(opTimeout) {}

    OutputKind outputKind() override;
    bool deviceReachable() override;
    Result<std::unique_ptr<LoopbackSource>> openLoopback(const std::atomic<bool>& cancel) override;
    std::string backendTag() const override { return "linux"; }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace tavrin::recording
