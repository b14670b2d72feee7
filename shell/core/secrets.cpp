#include "shell/core/secrets.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/core/atomic_file.h"
#include "shell/core/json_util.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the code point whose lead byte is c (1 for anything that is not a lead).
std::size_t lead_length(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xF0 && b <= 0xF4) return 4;
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    if (b >= 0xC2) return 2;
    return 1;
}

// Strips Unicode white space (not just ASCII) from both ends.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = std::min(lead_length(s.front()), s.size());
        if (!is_blank(s.substr(0, n))) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && is_continuation(s[start])) --start;
        if (!is_blank(s.substr(start))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

void warn_not_persisted(std::ostream& err, const std::string& reason) {
    err << "[tavrin-desktop] WARNING: could not persist encryption key: " << reason << '\n';
    err.flush();
}

// Moves a file that yielded no key out of the way (never over another kept file).
bool keep_aside(const fs::path& file, std::ostream& err) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::string base = file.string() + ".invalid-" + std::to_string(ms);
    for (int n = 0; n < 1000; ++n) {
        const fs::path target = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::rename(file, target, ec);
        if (ec) {
            warn_not_persisted(err, ec.message());
            return false;
        }
        err << "[tavrin-desktop] secrets.json held no usable key; kept as " << target.filename().string() << '\n';
        err.flush();
        return true;
    }
    warn_not_persisted(err, std::strerror(EEXIST));
    return false;
}

}  // namespace

std::optional<std::string> accept_encryption_key(std::string_view raw) {
    std::string key(trim_white_space(raw));
    if (key.size() != 64) return std::nullopt;
    bool allZero = true;
    for (char& c : key) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return std::nullopt;
        if (c != '0') allZero = false;
    }
    if (allZero) return std::nullopt;
    return key;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string load_or_create_encryption_key(const fs::path& dir, std::ostream& err, const RandomFill& random) {
    const fs::path file = dir / kSecretsFile;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    const bool present = !ec && fs::exists(status);

    bool emptyFile = false;
    if (present) {
        if (auto text = read_file_text(file)) {
            emptyFile = text->empty();
            if (auto parsed = parse_json(*text); parsed && parsed->is_object()) {
                const auto it = parsed->find("encryption_key");
                if (it != parsed->end() && it->is_string())
                    if (auto key = accept_encryption_key(it->get_ref<const std::string&>())) return *key;
            }
        }
    }

    std::array<std::uint8_t, 32> bytes{};
    random(bytes);
    std::string key = hex_lower(bytes);

    // Anything in the way that did not give a key (unreadable, damaged, a wrong key)
    // is kept aside rather than destroyed.
    if (present && !emptyFile && !keep_aside(file, err)) return key;

    fs::create_directories(dir, ec);
    nlohmann::json object = {{"encryption_key", key}};
    if (auto written = write_file_atomic(file, dump_compact(object), 0600); !written)
        warn_not_persisted(err, written.error());
    return key;
}

}  // namespace tavrin
