/*
 * Answers environment lookups from an in-memory map that a test fills through the constructor or
 * set(), so the process environment is neither read nor changed.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "shell/platform/env.h"

namespace tavrin::testing {

// An environment made of a fixed map.
class FakeEnv : public Env {
public:
    FakeEnv() = default;
    explicit FakeEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

    void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }
    void unset(const std::string& name) { vars_.erase(name); }

    std::optional<std::string> get(const std::string& name) const override {
        auto it = vars_.find(name);
        // Only an absent name gives nullopt; a name set to empty text still answers a value.
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> vars_;
};

}  // namespace tavrin::testing
