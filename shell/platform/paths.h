#pragma once

#include <filesystem>
#include <string>

#include "shell/core/result.h"

namespace tavrin {

class Env;

// Where the shell keeps and finds its files.
class Paths {
public:
    virtual ~Paths() = default;
    // Per-user application-data directory joined with the application identifier.
    // Fails when the platform gives no per-user data location.
    virtual Result<std::filesystem::path> appDataDir() const = 0;
    // Directory holding the executable and its bundled resources.
    virtual std::filesystem::path resourceDir() const = 0;
    virtual std::filesystem::path tempDir() const = 0;
};

// XDG layout: $XDG_DATA_HOME (absolute) else $HOME/.local/share, joined with the
// identifier; resources next to /proc/self/exe; temp = $TMPDIR (absolute) else /tmp.
class PosixPaths final : public Paths {
public:
    // env must outlive this object.
    PosixPaths(const Env& env, std::string identifier);

    Result<std::filesystem::path> appDataDir() const override;
    std::filesystem::path resourceDir() const override;
    std::filesystem::path tempDir() const override;

private:
    const Env& env_;
    std::string identifier_;
};

}  // namespace tavrin
