#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "recording/core/capture.h"
#include "recording/core/close_guard.h"
#include "recording/core/mix.h"
#include "recording/core/session_store.h"

namespace tavrin {
class CommandTable;
class Host;
struct ShellContext;
}  // namespace tavrin

namespace tavrin::recording {

class AudioSystem;

// Everything the recording commands work with, alive for the life of the program.
class RecordingServices {
public:
    struct Deps {
        std::function<std::filesystem::path()> dataDir;  // the effective data directory
        std::function<std::filesystem::path()> tempDir;
        std::function<std::optional<std::string>()> ffmpegPath;
        Host& host;
        AudioSystem& audio;
        ProcessRunner& runner;
        std::chrono::milliseconds watchdogDelay = std::chrono::seconds(15);
        SystemAudioCapture::Options capture = {};
    };

    explicit RecordingServices(Deps deps);

    // The dependencies of the running shell: data directory from its state, temp
    // directory from its paths, ffmpeg from TAVRIN_FFMPEG_PATH.
    static Deps depsFor(ShellContext& ctx, AudioSystem& audio, ProcessRunner& runner);

    SessionStore store;
    Mixer mixer;
    SystemAudioCapture capture;
    CloseGuard guard;
    AudioSystem& audio;
    // True while the data directory is being moved: nothing may be recorded into it
    // then (what is written after the copy would be left behind). Empty: never.
    std::function<bool()> moving;
};

inline constexpr std::string_view kRecordingWhileMovingText =
    "RECORDING_BUSY: 数据目录迁移进行中,请在迁移完成后再录音";

// Adds the thirteen recording and system-audio commands.
void register_recording_commands(CommandTable& table, RecordingServices& services);

}  // namespace tavrin::recording
