#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.h"

namespace tavrin {

// Which framework services the application's windows may call: window label
// patterns, the page origins counted as the application's own, the granted command
// keys "plugin:<service>|<command>" and the argument scopes of the URL opener and
// the file-system service. The shell's own native commands are not governed by it.
class Capability {
public:
    // devUrl: the development server the main window loads in development builds
    // (its origin then counts as local too); empty otherwise.
    explicit Capability(std::string devUrl = {});

    static constexpr std::string_view kIdentifier = "app-capability";

    // The granted keys, sorted.
    const std::set<std::string>& grantedKeys() const { return granted_; }
    const std::vector<std::string>& windowPatterns() const { return windows_; }
    const std::vector<std::string>& localOrigins() const { return origins_; }

    bool windowAllowed(std::string_view label) const;
    bool originAllowed(std::string_view origin) const;
    bool granted(std::string_view key) const;

    // The directory "$APPLOCALDATA" stands for in the file-system scope. Until it is
    // bound every scoped file-system call is refused.
    void bindAppLocalData(std::filesystem::path dir) { appLocalData_ = std::move(dir); }

    // Whether a call of key from window label on a page of origin may go ahead. arg
    // is the call's URL for the URL opener and its path for file-system commands
    // that take one; ignored otherwise. Nothing when allowed, else the refusal.
    std::optional<std::string> check(std::string_view label, std::string_view origin,
                                     std::string_view key, std::string_view arg = {}) const;

private:
    std::vector<std::string> windows_;
    std::vector<std::string> origins_;
    std::set<std::string> granted_;
    std::optional<std::filesystem::path> appLocalData_;
};

// "*" matches any run of characters (also none); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The origin ("scheme://host[:port]", scheme and host lower case) of an absolute URL
// with an authority; nothing for anything else.
std::optional<std::string> url_origin(std::string_view url);

// Checks a URL for the URL opener against "https://**", "http://**" and "mailto:*"
// and answers it normalised (scheme lower case), or the refusal.
Result<std::string> normalize_open_url(std::string_view url);

// Checks a path against the file-system scope "<appLocalData>/recordings/**" after
// lexical normalisation; answers the normalised path or the refusal.
Result<std::filesystem::path> normalize_scoped_path(const std::filesystem::path& appLocalData,
                                                    std::string_view path);

}  // namespace tavrin
