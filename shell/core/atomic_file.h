#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "shell/core/result.h"

namespace tavrin {

// Replaces target with data so that a crash leaves either the old or the new file,
// never a torn one: a temporary file in the same directory is written, flushed to
// disk and renamed over target, then the directory is flushed. The temporary file is
// removed on every failure. The error is the system's text.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               mode_t mode = 0600);

// Whole file as bytes; nothing if it cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace tavrin
