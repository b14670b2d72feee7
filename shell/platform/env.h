#pragma once

#include <optional>
#include <string>

namespace tavrin {

// Read access to the process environment. Tests inject a fixed map instead of
// touching the real environment (which is shared by every thread).
class Env {
public:
    virtual ~Env() = default;
    // The raw value (bytes as stored), or nothing when the variable is unset.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The real environment of this process.
class PosixEnv final : public Env {
public:
    std::optional<std::string> get(const std::string& name) const override;
};

}  // namespace tavrin
