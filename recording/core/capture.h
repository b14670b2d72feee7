#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "recording/core/wav_writer.h"
#include "recording/platform/audio_system.h"
#include "shell/core/result.h"

namespace tavrin::recording {

// Counters shared between the capture thread and the commands.
struct CaptureStats {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> firstSampleAtMs{0};
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> lastNeeded{0};
    std::atomic<std::int32_t> lastStatus{0};
};

// What screen_audio_stop answers.
struct StopReport {
    std::string path;
    std::uint64_t firstSampleAtMs = 0;
    std::uint64_t bytes = 0;
    std::uint64_t callbacks = 0;
    std::int32_t lastStatus = 0;
    std::uint64_t lastNeeded = 0;

    nlohmann::ordered_json toJson() const;
};

// The capture summary line (without the trailing newline).
std::string capture_summary_line(std::string_view backendTag, std::uint64_t callbacks, std::uint64_t bytes,
                                 std::int32_t lastStatus, std::uint64_t lastNeeded);

// At most one capture of the system's audio output into a session's system.wav.
class SystemAudioCapture {
public:
    struct Options {
        std::chrono::milliseconds startTimeout{10000};
        std::uint64_t maxDataBytes = kMaxWavDataBytes;
        // Receives the summary line when a capture ends (default: standard output).
        std::function<void(const std::string&)> log;
    };

    SystemAudioCapture(AudioSystem& audio, std::function<std::filesystem::path()> dataDir, Options options);
    SystemAudioCapture(AudioSystem& audio, std::function<std::filesystem::path()> dataDir)
        : SystemAudioCapture(audio, std::move(dataDir), Options{}) {}
    // Stops a running capture so its header is finished.
    ~SystemAudioCapture();

    Result<void> start(std::string_view sessionId);
    // Nothing when no capture runs.
    std::optional<StopReport> stop();
    bool running();

private:
    struct Running {
        std::string path;
        std::shared_ptr<std::atomic<bool>> stopFlag;
        std::shared_ptr<CaptureStats> stats;
        std::thread thread;
    };

    AudioSystem& audio_;
    std::function<std::filesystem::path()> dataDir_;
    Options options_;
    std::mutex mutex_;
    std::optional<Running> running_;
};

}  // namespace tavrin::recording
