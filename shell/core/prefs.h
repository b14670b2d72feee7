#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace tavrin {

class Env;
class Paths;
struct ShellContext;

inline constexpr std::string_view kPrefsFile = "prefs.json";
inline constexpr std::string_view kDatabaseFile = "tavrin.db";

// The value of key when it is a JSON text that is not blank; returned untrimmed.
std::optional<std::string> prefs_string(const nlohmann::json& prefs, std::string_view key);

// Applies updates (in order) to the object parsed from existing (an empty object when
// existing is not a JSON object) and answers it compact with sorted keys.
std::string merge_prefs(std::string_view existing,
                        const std::vector<std::pair<std::string, nlohmann::json>>& updates);

// TAVRIN_STORAGE_MODE when set, valid UTF-8 and not blank (untrimmed); else the
// storage_mode text of dir/prefs.json (even when empty); else "local".
std::string resolve_storage_mode(const std::filesystem::path& dir, const Env& env);

// Nothing when path is a usable database file, else the reason shown to the user.
std::optional<std::string> validate_sqlite_file(const std::filesystem::path& path);

// True for a directory without entries, and for a path without metadata at all.
bool dir_is_empty(const std::filesystem::path& path);

// dir/prefs.json as text; empty when it cannot be read.
std::string read_prefs_text(const std::filesystem::path& dir);

// Atomically replaces dir/prefs.json (mode 0600).
Result<void> write_prefs(const std::filesystem::path& dir, std::string_view text);

// A path as display text: ill-formed UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Data-directory step of start-up: resolves the effective data directory from the
// default application-data directory, prefs.json and a pending migration, settles
// the migration result and stores the directory in the shared state. Answers the
// fatal error text when the application-data directory cannot be resolved.
std::optional<std::string> setup_data_dir(ShellContext& ctx);

// app_data_dir, get_storage_mode, set_storage_mode, get_current_data_dir,
// take_migrate_result.
void register_prefs_commands(ShellContext& ctx);

}  // namespace tavrin
