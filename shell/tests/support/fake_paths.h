/*
 * Answers path queries from public fields that a test can overwrite at any time, with appDataDir()
 * failing until appData is set.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/platform/paths.h"

namespace tavrin::testing {

// Paths pointing into a test's own directories; appData unset = unresolvable.
class FakePaths : public Paths {
public:
    // Nothing here creates or checks these directories; a test that needs one must make it first.
    std::optional<std::filesystem::path> appData;
    std::filesystem::path resources = "/nonexistent-resources";
    std::filesystem::path temp = "/tmp";

    Result<std::filesystem::path> appDataDir() const override {
        if (!appData) return Error{"no data directory in this test"};
        return *appData;
    }
    std::filesystem::path resourceDir() const override { return resources; }
    std::filesystem::path tempDir() const override { return temp; }
};

}  // namespace tavrin::testing
