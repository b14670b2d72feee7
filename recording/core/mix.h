#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/result.h"

namespace tavrin::recording {

// A stretch (seconds from the microphone's start) in which the system track is silenced.
struct MutedRange {
    double start;
    double end;
};

// "aformat=channel_layouts=mono," [ramp ","] "speechnorm=e=12.5:r=0.0001:l=1".
std::string build_mic_chain(const std::optional<std::string>& ramp);

// The -filter_complex graph: microphone alone, or the microphone mixed with the
// system track aligned by offsetMs and silenced in the muted ranges.
std::string build_filter_graph(const std::string& micChain, bool withSystem, std::int64_t offsetMs,
                               const std::vector<MutedRange>& muted);

std::vector<std::string> probe_argv(const std::string& ffmpeg, const std::string& micPath, const std::string& probePath);
std::vector<std::string> mix_argv(const std::string& ffmpeg, const std::string& micPath,
                                  const std::optional<std::string>& systemPath, const std::string& graph,
                                  const std::string& outPath);

// How a finished child ended, with its collected output.
struct ProcessRun {
    std::optional<int> exitCode;  // nothing when a signal ended it
    std::string stdoutText;
    std::string stderrText;
    bool timedOut = false;
    bool cancelled = false;  // cancelAll() ended it
};

// Runs a program to its end with stdin empty and its output collected, killing it
// past limit. Error: the system error text of a failed start.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual Result<ProcessRun> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) = 0;
};

// The POSIX runner (own process group, stdin /dev/null).
class PosixProcessRunner final : public ProcessRunner {
public:
    Result<ProcessRun> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override;
    // Exit: kills the process group of every running child at once (their runs answer
    // cancelled) and refuses to start new ones.
    void cancelAll() { cancelled_.store(true); }

private:
    std::atomic<bool> cancelled_{false};
};

struct MixRequest {
    std::string sessionId;
    std::optional<std::string> systemPath;
    std::int64_t offsetMs = 0;
    std::vector<MutedRange> mutedRanges;
};

// Turns a session's chunks (and its system track) into one AAC file.
class Mixer {
public:
    struct Deps {
        std::function<std::filesystem::path()> dataDir;
        std::function<std::filesystem::path()> tempDir;
        // The configured ffmpeg location (TAVRIN_FFMPEG_PATH), nothing when unset.
        std::function<std::optional<std::string>()> ffmpegPath;
        ProcessRunner* runner;
        std::chrono::milliseconds runLimit{std::chrono::minutes(30)};
    };

    explicit Mixer(Deps deps) : deps_(std::move(deps)) {}

    // The bytes of the mixed m4a, or the error text.
    Result<std::vector<std::uint8_t>> mix(const MixRequest& request);

private:
    Deps deps_;
};

}  // namespace tavrin::recording
