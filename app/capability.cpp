/*
 * Decides whether a window's call to a framework service may go ahead. The constructor fills the
 * lists of window patterns, origins and command keys, and no method changes them afterwards.
 * check() tests a call against them in that order and then, for the URL opener and the path-taking
 * file commands, hands the argument to a normalising function. Those functions keep no state and
 * can be used without a Capability. Path commands are refused until a data directory has been
 * bound.
 */
#include "app/capability.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Holds views only, so its entries must refer to text that outlives the table, as the string
// literals below do.
struct ServiceCommands {
    std::string_view service;
    std::vector<std::string_view> commands;
};

// The same list serves every allowed window kind.
const std::vector<ServiceCommands>& granted_table() {
    // A command listed here is granted to every allowed window. One that takes a file path also
    // needs its full key in kFsPathCommands, otherwise check() lets it through without looking at
    // the path.
    static const std::vector<ServiceCommands> table = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "framework_version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs", {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write", "write_file"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                          "register_action_types", "register_listener", "remove_active", "request_permission",
                          "show"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                  "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_close",
                     "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "close", "create", "current_monitor", "cursor_position",
                    "destroy", "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                    "primary_monitor", "scale_factor", "scene_identifier", "set_always_on_top", "set_focus",
                    "set_fullscreen", "theme", "title"}},
    };
    return table;
}

// Must match the key the constructor builds from the "shell" row, "plugin:" + service + "|" +
// command, or the URL check would not run.
constexpr std::string_view kOpenKey = "plugin:shell|open";

// File-system commands whose argument is a path (the others take a handle).
constexpr std::array<std::string_view, 8> kFsPathCommands = {
    "plugin:fs|exists",    "plugin:fs|mkdir",          "plugin:fs|open",
    "plugin:fs|read_dir",  "plugin:fs|read_file",      "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines", "plugin:fs|write_file",
};

bool has_control_char(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        // Without the cast, bytes of UTF-8 text could be negative where char is signed, and would
        // compare as less than 0x20.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits "scheme:rest"; the scheme must be a valid URL scheme. Scheme lower-cased.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    return std::make_pair(lower(scheme), url.substr(colon + 1));
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison, so a "*" in the text cannot use up the
        // pattern's wildcard as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // With "*ab" and "aab", the star first matches nothing, fails at the second "a", then
            // takes the first "a" and the rest fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up; the match holds only if nothing but stars was left in the pattern.
    return p == pattern.size();
}

std::optional<std::string> url_origin(std::string_view url) {
    auto split = split_scheme(url);
    if (!split || !split->second.starts_with("//")) return std::nullopt;
    std::string_view rest = split->second.substr(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drop user information; the origin is host and port only.
    const std::string_view hostPort = authority.substr(authority.rfind('@') == std::string_view::npos
                                                           ? 0
                                                           : authority.rfind('@') + 1);
    if (hostPort.empty()) return std::nullopt;
    return split->first + "://" + lower(hostPort);
}

Result<std::string> normalize_open_url(std::string_view url) {
    if (url.empty()) return Error{"empty URL"};
    // Backslashes are refused because URL parsers differ on whether one counts as a slash, and so
    // on where the host ends.
    if (has_control_char(url) || url.find('\\') != std::string_view::npos)
        return Error{"URL contains control characters or backslashes"};
    auto split = split_scheme(url);
    if (!split) return Error{"not an absolute URL"};
    const auto& [scheme, rest] = *split;
    if (scheme == "http" || scheme == "https") {
        if (!rest.starts_with("//")) return Error{"URL has no host"};
        const std::string_view afterSlashes = rest.substr(2);
        const std::string_view authority = afterSlashes.substr(0, afterSlashes.find_first_of("/?#"));
        const auto at = authority.rfind('@');
        const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
        if (host.empty() || host.front() == ':') return Error{"URL has no host"};
        return scheme + ":" + std::string(rest);
    }
    if (scheme == "mailto") {
        if (rest.empty()) return Error{"mailto URL has no address"};
        return scheme + ":" + std::string(rest);
    }
    return Error{"URL scheme `" + scheme + "` is not allowed"};
}

Result<fs::path> normalize_scoped_path(const fs::path& appLocalData, std::string_view path) {
    if (path.empty()) return Error{"empty path"};
    if (has_control_char(path)) return Error{"path contains control characters"};
    const fs::path p(path);
    if (!p.is_absolute()) return Error{"path must be absolute"};
    // ".." parts are resolved before the comparison, so "/d/recordings/../x" is judged as "/d/x".
    // This works on the text alone and does not consult the disk.
    const fs::path normal = p.lexically_normal();
    const fs::path root = (appLocalData / "recordings").lexically_normal();
    // Comparing by path elements rather than by string prefix matters: with root "/d/recordings",
    // the path "/d/recordings2/a" gives "../recordings2/a" and is refused, while
    // "/d/recordings/..a" gives "..a" and is accepted. The root itself gives "." and passes.
    const fs::path rel = normal.lexically_relative(root);
    // Inside the scope iff the relative path exists and does not climb out.
    if (rel.empty() || *rel.begin() == "..") return Error{"path is outside the allowed file-system scope"};
    std::string text = normal.string();
    // Normalisation keeps a trailing slash; dropping it gives a directory one spelling. The size
    // test leaves "/" intact.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

Capability::Capability(std::string devUrl) : windows_{"main", "meeting-*", "popout-*"} {
    origins_.emplace_back("tavrin://localhost");
    // A development URL without a scheme and host adds no origin and raises no error.
    if (!devUrl.empty())
        if (auto origin = url_origin(devUrl)) origins_.push_back(*origin);
    for (const auto& [service, commands] : granted_table())
        for (auto command : commands)
            granted_.insert("plugin:" + std::string(service) + "|" + std::string(command));
}

bool Capability::windowAllowed(std::string_view label) const {
    return std::any_of(windows_.begin(), windows_.end(), [&](const std::string& p) { return glob_match(p, label); });
}

bool Capability::originAllowed(std::string_view origin) const {
    std::string o(origin);
    while (!o.empty() && o.back() == '/') o.pop_back();
    if (auto parsed = url_origin(o)) o = *parsed;
    return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

// The match is exact and case-sensitive. The set compares std::string keys, so the view has to be
// copied for the lookup.
bool Capability::granted(std::string_view key) const { return granted_.count(std::string(key)) != 0; }

// The first failing test supplies the message. A returned value means refusal and an empty
// optional means permission, so callers must not read the result as a success flag.
std::optional<std::string> Capability::check(std::string_view label, std::string_view origin, std::string_view key,
                                             std::string_view arg) const {
    if (!windowAllowed(label))
        return "window `" + std::string(label) + "` may not use framework services";
    if (!originAllowed(origin))
        return "origin `" + std::string(origin) + "` may not use framework services";
    if (!granted(key)) return "command `" + std::string(key) + "` is not allowed";
    if (key == kOpenKey) {
        // Only the verdict is used; the normalised URL is not passed back. An omitted argument is
        // refused here as an empty URL.
        if (auto url = normalize_open_url(arg); !url) return "open refused: " + url.error();
    } else if (std::find(kFsPathCommands.begin(), kFsPathCommands.end(), key) != kFsPathCommands.end()) {
        if (!appLocalData_) return "file-system access refused: scope not configured";
        if (auto p = normalize_scoped_path(*appLocalData_, arg); !p)
            return "file-system access refused: " + p.error();
    }
    return std::nullopt;
}

}  // namespace tavrin
