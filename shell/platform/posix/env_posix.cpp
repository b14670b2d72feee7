/*
 * Copies the variable's bytes out of the process environment, so a set but empty variable gives an
 * empty string.
 */
#include <cstdlib>

#include "shell/platform/env.h"

namespace tavrin {

std::optional<std::string> PosixEnv::get(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace tavrin
