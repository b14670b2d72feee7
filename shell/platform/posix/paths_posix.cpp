/*
 * Derives the shell's directories from the environment and the executable's link, anew on each
 * call. Nothing is created or checked for existence here.
 */
#include <unistd.h>

#include <system_error>

#include "shell/platform/env.h"
#include "shell/platform/paths.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// XDG base directories must be absolute; relative values are ignored as if unset.
std::optional<fs::path> absoluteVar(const Env& env, const char* name) {
    auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path p(*value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

PosixPaths::PosixPaths(const Env& env, std::string identifier)
    : env_(env), identifier_(std::move(identifier)) {}

Result<fs::path> PosixPaths::appDataDir() const {
    // With XDG_DATA_HOME=/data and identifier app this gives /data/app; a relative value such as
    // data falls through to HOME.
    if (auto base = absoluteVar(env_, "XDG_DATA_HOME")) return *base / identifier_;
    if (auto home = absoluteVar(env_, "HOME")) return *home / ".local" / "share" / identifier_;
    return Error{"no data directory: neither XDG_DATA_HOME nor HOME is set to an absolute path"};
}

fs::path PosixPaths::resourceDir() const {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link falls back to the working directory; passing ec keeps that lookup from
    // throwing as well.
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path PosixPaths::tempDir() const {
    if (auto tmp = absoluteVar(env_, "TMPDIR")) return *tmp;
    return "/tmp";
}

}  // namespace tavrin
