#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/guarded.h"
#include "shell/platform/process.h"

namespace tavrin {

// The local server's child process, if one runs. Once exiting is set no new child
// may be kept: a server started late (by a worker racing the exit) is ended at once.
struct ServerHandle {
    std::unique_ptr<ChildProcess> child;
    bool exiting = false;
};

// One server found on the local network.
struct LanPeer {
    std::string fullname;
    std::string addr;
    std::string server_id;
    std::uint16_t port = 0;

    bool operator==(const LanPeer&) const = default;
};
using LanPeers = std::vector<LanPeer>;

// Outcome of a settled data-directory migration ("success" or "failed"), handed to
// the page once.
using MigrateResult = std::optional<std::string>;

using EffectiveDataDir = std::filesystem::path;

// The shell's shared state, each piece behind its own mutex, in registration order.
// Owned by main() for the life of the program.
struct AppState {
    Guarded<ServerHandle> serverHandle;
    Guarded<LanPeers> lanPeers;
    Guarded<MigrateResult> migrateResult;
    Guarded<EffectiveDataDir> effectiveDataDir{EffectiveDataDir(".")};
};

// Keeps child as the running server. When exit has begun the child is killed and
// reaped instead and false is answered. An earlier child still held is replaced;
// the caller is responsible for having stopped it.
bool keep_server(AppState& state, std::unique_ptr<ChildProcess> child);

// Marks the program as exiting and takes the server child out (nothing if none), so
// the caller can stop it. Later keep_server calls end their child at once.
std::unique_ptr<ChildProcess> begin_exit_take_server(AppState& state);

// Copy of the effective data directory (safe from any thread).
std::filesystem::path effective_data_dir(const AppState& state);

}  // namespace tavrin
