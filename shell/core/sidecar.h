#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/result.h"
#include "shell/core/secrets.h"
#include "shell/platform/process.h"

namespace tavrin {

class Env;
struct AppState;
struct ShellContext;

// Loopback ports the local server may get, tried in this order.
inline constexpr std::uint16_t kFirstServerPort = 38080;
inline constexpr std::uint16_t kLastServerPort = 38099;
// How long the server has to announce that it listens before the page is told.
inline constexpr int kStartTimeoutSeconds = 45;

// Page-state keys of window "main": the server origin, and the failure (or its absence).
inline constexpr std::string_view kApiBaseStateKey = "sidecar.apiBase";
inline constexpr std::string_view kSidecarStateKey = "sidecar.state";

// Scripts for the page of "main".
std::string api_base_script(std::uint16_t port);
// message goes in as a JSON string literal, so quotes and backslashes stay text.
std::string sidecar_failed_script(std::string_view message);
std::string sidecar_recovered_script();
// What the page sees when a server that was reported as not started comes up after all:
// the recovered state followed by this event.
std::string sidecar_recovered_event_script();

std::string all_ports_busy_text();

// Where the server's pieces are expected under the resource directory. node is the
// bundled runtime when its metadata can be read, else "node" (found on PATH).
struct ServerLayout {
    std::filesystem::path script;
    std::string node;
    std::filesystem::path ffmpeg;
};
ServerLayout server_layout(const std::filesystem::path& resourceDir);

// Sets TAVRIN_FFMPEG_PATH in this process's environment unless it already holds that
// value. The first call must happen on the main thread before any other thread runs
// (changing the environment races with every reader); later calls with the same path
// change nothing. Aborts when the environment cannot be changed.
void publish_ffmpeg_path(const std::filesystem::path& ffmpeg);

// What the child gets on top of the inherited environment, in this order.
struct SidecarEnvValues {
    std::uint16_t port = 0;
    std::filesystem::path dataDir;
    std::filesystem::path ffmpeg;
    std::string storageMode;
    std::string encryptionKey;
    int parentPid = 0;
};
std::vector<std::pair<std::string, std::string>> sidecar_env_vars(const SidecarEnvValues& values);

// inherited ("NAME=value" entries) without the names in vars, then vars in order.
std::vector<std::string> merge_env(const std::vector<std::string>& inherited,
                                   const std::vector<std::pair<std::string, std::string>>& vars);

// node, "--jitless" when TAVRIN_NODE_JITLESS is exactly "1", then the script.
std::vector<std::string> sidecar_argv(const std::string& node, const std::filesystem::path& script, const Env& env);

// The answer of get_server_port: TAVRIN_PORT when it is valid UTF-8 and an unsigned
// 16-bit decimal number (one leading "+" allowed, nothing else), else 38080. It is not
// the port the running server got; pages learn that from the API-base script.
std::uint16_t server_port_from_env(const Env& env);

struct SidecarOptions {
    // Test seams; the defaults are the real values.
    std::chrono::milliseconds startTimeout = std::chrono::seconds(kStartTimeoutSeconds);
    // The environment the child inherits; nothing = this process's environment.
    std::optional<std::vector<std::string>> inheritedEnv;
    RandomFill random;  // empty = the system generator
    KeyFileOptions keyFile = {};
};

struct SidecarStart {
    std::unique_ptr<ChildProcess> child;
    std::uint16_t port = 0;
};

// Starts the local server on dataDir: loads or makes the encryption key, picks a
// port, spawns the runtime with the server script in its own process group (it gets
// SIGTERM if this process dies), relays its output, tells "main" the server origin
// and starts the start watchdog. The caller keeps the child (keep_server). Fails with
// the text shown to the user; a child is never left running on failure.
Result<SidecarStart> start_sidecar(ShellContext& ctx, const std::filesystem::path& dataDir,
                                   const std::string& storageMode, const SidecarOptions& options = {});

// Stops the kept server, if any: the whole process group is killed and reaped while
// the server handle stays locked, so a concurrent stop waits for the first.
void stop_sidecar(AppState& state);
// The same on exit; afterwards a server that is kept late is stopped at once.
void stop_sidecar_for_exit(AppState& state);

// Start-up step: starts the server on the effective data directory and keeps it; a
// failure is logged and shown to the page.
void start_local_server(ShellContext& ctx);

// get_server_port.
void register_sidecar_commands(ShellContext& ctx);

// Waits until the relay and watchdog threads of every start have ended (their child
// must have been stopped first). False when limit passed first.
bool wait_for_sidecar_threads(std::chrono::milliseconds limit);

}  // namespace tavrin
