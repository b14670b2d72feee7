/*
 * Finds the directory that holds the data and keeps the JSON preferences behind that choice. At
 * start-up setup_data_dir reads the prefs once, tests a configured override by checking its
 * database file, records how a pending move ended and only then publishes the chosen directory in
 * the shared state. The commands for the current directory and the migration result answer from
 * that state, while the storage-mode commands go back to the prefs on disk. Changes take one path:
 * read the text, merge the new keys into it, replace the file.
 */
#include "shell/core/prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "shell/core/app_state.h"
#include "shell/core/args.h"
#include "shell/core/atomic_file.h"
#include "shell/core/commands.h"
#include "shell/core/json_util.h"
#include "shell/core/migrate.h"
#include "shell/core/shell_context.h"
#include "shell/platform/env.h"
#include "shell/platform/paths.h"

namespace tavrin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The terminating zero is the sixteenth byte of the header, so it is listed and compared like the
// others.
constexpr std::array<unsigned char, 16> kSqliteHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

std::string sys_error(int code) { return std::strerror(code); }

// Parsed prefs object, or nothing for an unreadable, non-UTF-8 or non-JSON file.
std::optional<json> parse_prefs(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return parse_json(text);
}

// Errors are dropped here; in set_storage_mode a directory that could not be made surfaces as the
// failed write that follows.
void create_dirs(const fs::path& dir) {
    std::error_code ignored;
    fs::create_directories(dir, ignored);
}

}  // namespace

std::optional<std::string> prefs_string(const json& prefs, std::string_view key) {
    // The null value that setup_data_dir passes when the prefs did not parse ends here and counts
    // as "not set".
    if (!prefs.is_object()) return std::nullopt;
    auto it = prefs.find(std::string(key));
    if (it == prefs.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (is_blank(text)) return std::nullopt;
    return text;
}

std::string merge_prefs(std::string_view existing, const std::vector<std::pair<std::string, json>>& updates) {
    json obj = json::object();
    // Text that is not a JSON object contributes nothing: merging storage_mode into "[1]" leaves
    // an object with that key alone, while {"a":1} keeps its "a".
    if (auto parsed = parse_prefs(existing); parsed && parsed->is_object()) obj = std::move(*parsed);
    // A null value is stored as JSON null and does not erase the key; prefs_string then treats it
    // as absent because it is not a string.
    for (const auto& [key, value] : updates) obj[key] = value;
    return dump_compact(obj);
}

std::string resolve_storage_mode(const fs::path& dir, const Env& env) {
    if (auto mode = env.get("TAVRIN_STORAGE_MODE"); mode && is_valid_utf8(*mode) && !is_blank(*mode))
        return *mode;
    const auto text = read_file_text(dir / kPrefsFile);
    if (!text) return "local";
    const auto prefs = parse_prefs(*text);
    if (!prefs || !prefs->is_object()) return "local";
    auto it = prefs->find("storage_mode");
    // The text is passed on unchecked; the restriction to "local" and "icloud" is applied in
    // set_storage_mode.
    if (it != prefs->end() && it->is_string()) return it->get<std::string>();
    return "local";
}

// An engaged result means failure, so callers test it the opposite way round from a Result. The
// test covers the file kind and the first 16 bytes, not the rest of the database.
std::optional<std::string> validate_sqlite_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "无法访问 " + path.string() + ": " + sys_error(errno);
    // Only a regular file can be a database; a FIFO or device here would block the read.
    if (!S_ISREG(st.st_mode)) return "不是文件: " + path.string();
    // O_NONBLOCK keeps the open from waiting for a writer should a FIFO have taken the file's
    // place since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "打开失败: " + sys_error(errno);
    // The path may have been swapped since stat: check what was actually opened.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return "不是文件: " + path.string();
    }
    std::array<unsigned char, 16> header{};
    std::size_t got = 0;
    // A read may deliver less than asked: after 10 bytes the next one asks for the remaining 6 at
    // offset 10.
    while (got < header.size()) {
        const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < header.size()) return "文件过小,非 SQLite 数据库";
    if (header != kSqliteHeader) return "文件头不是 SQLite 数据库";
    return std::nullopt;
}

bool dir_is_empty(const fs::path& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    // An iterator that equals the end iterator right after opening has no entries to visit.
    if (!ec) return it == fs::directory_iterator();
    struct stat st {};
    // Listing failed: a missing path answers true, whereas a plain file or an unlistable directory
    // still has metadata and answers false.
    return ::stat(path.c_str(), &st) != 0;
}

std::string read_prefs_text(const fs::path& dir) { return read_file_text(dir / kPrefsFile).value_or(""); }

Result<void> write_prefs(const fs::path& dir, std::string_view text) {
    return write_file_atomic(dir / kPrefsFile, text, 0600);
}

// Native path bytes need not be UTF-8, so the result is for display and may not lead back to the
// same path.
std::string path_text(const fs::path& path) { return to_utf8_lossy(path.native()); }

std::optional<std::string> setup_data_dir(ShellContext& ctx) {
    const auto resolved = ctx.paths.appDataDir();
    if (!resolved) return "Failed to resolve app data dir";
    const fs::path& appDir = resolved.value();
    create_dirs(appDir);

    if (resolve_storage_mode(appDir, ctx.env) == "icloud")
        ctx.out << "[tavrin-desktop] iCloud unavailable (platform or unentitled identifier " << ctx.appId
                << "), using local" << std::endl;

    // The raw text is kept because the merge below starts from it again.
    const std::string text = read_prefs_text(appDir);
    const json prefs = parse_prefs(text).value_or(json());
    const auto overrideText = prefs_string(prefs, "data_dir_override");
    bool pending = false;
    if (prefs.is_object()) {
        auto it = prefs.find("migrate_pending");
        // Only a JSON true counts; 1 or "true" leaves the move not pending.
        pending = it != prefs.end() && it->is_boolean() && it->get<bool>();
    }

    fs::path chosen = appDir;
    bool failed = false;
    if (overrideText) {
        const fs::path overrideDir(*overrideText);
        // A returned reason means the override holds no usable database, and chosen stays at the
        // application-data directory.
        if (validate_sqlite_file(overrideDir / kDatabaseFile))
            failed = true;
        else
            chosen = overrideDir;
    }

    if (pending) {
        ctx.state.migrateResult.set(std::string(failed ? "failed" : "success"));
        std::vector<std::pair<std::string, json>> updates{{"migrate_pending", false}};
        // The override is cleared only when a pending move failed. Without a pending move it stays
        // in the prefs, so the next start tries it again.
        if (failed) updates.emplace_back("data_dir_override", nullptr);
        // Best effort: if this write fails the next start settles the migration again.
        (void)write_prefs(appDir, merge_prefs(text, updates));
    }

    // A move that was killed while it copied leaves a partial copy in its target.
    if (auto line = settle_interrupted_move(appDir, chosen)) ctx.out << *line << std::endl;

    create_dirs(chosen);
    ctx.state.effectiveDataDir.set(chosen);
    return std::nullopt;
}

// The handlers hold references to the paths, environment and state reached through ctx, so those
// objects must outlive every command call.
void register_prefs_commands(ShellContext& ctx) {
    const Paths& paths = ctx.paths;
    const Env& env = ctx.env;
    AppState& state = ctx.state;

    ctx.commands.add("app_data_dir", Runs::AtOnce, [&paths](const Invocation&) {
        const auto dir = paths.appDataDir();
        return Answer::json(dir ? path_text(dir.value()) : std::string());
    });

    ctx.commands.add("get_storage_mode", Runs::AtOnce, [&paths, &env](const Invocation&) {
        const auto dir = paths.appDataDir();
        // With no application-data directory the lookup falls back to prefs.json in the working
        // directory.
        return Answer::json(resolve_storage_mode(dir ? dir.value() : fs::path("."), env));
    });

    ctx.commands.add("set_storage_mode", Runs::AtOnce,
                     with_args<std::string>({"mode"}, [&paths](const Invocation&, std::string mode) {
                         if (mode != "local" && mode != "icloud") return Answer::fail("invalid mode: " + mode);
                         const auto dir = paths.appDataDir();
                         if (!dir) return Answer::fail("app_data_dir: " + dir.error());
                         create_dirs(dir.value());
                         // Merging into freshly read text preserves the other keys, such as
                         // data_dir_override and migrate_pending.
                         const std::string merged = merge_prefs(read_prefs_text(dir.value()), {{"storage_mode", mode}});
                         if (auto written = write_prefs(dir.value(), merged); !written)
                             return Answer::fail("write prefs: " + written.error());
                         // Only the file has changed: while TAVRIN_STORAGE_MODE is set,
                         // resolve_storage_mode still prefers it.
                         return Answer::json("storage_mode set to " + mode + ", restart app to apply");
                     }));

    ctx.commands.add("get_current_data_dir", Runs::AtOnce, [&state](const Invocation&) {
        return Answer::json(path_text(effective_data_dir(state)));
    });

    ctx.commands.add("take_migrate_result", Runs::AtOnce, [&state](const Invocation&) {
        const MigrateResult taken = state.migrateResult.take();
        return Answer::json(taken ? json(*taken) : json(nullptr));
    });
}

}  // namespace tavrin
