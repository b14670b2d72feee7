#include "shell/core/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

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

KeyFileRead read_key_file(const fs::path& path) {
    using Outcome = KeyFileRead::Outcome;
    const auto failed = [](int code) { return KeyFileRead{Outcome::IoError, {}, std::strerror(code)}; };
    // Non-blocking open and a regular-file check: a FIFO in the place of the file must
    // not stall the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) {
            // Nothing there at all, or a link that leads nowhere (kept aside like
            // any other entry that is not a key file).
            std::error_code ec;
            const bool entry = fs::exists(fs::symlink_status(path, ec));
            return KeyFileRead{entry ? Outcome::NotAFile : Outcome::Absent, {}, {}};
        }
        return failed(code);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return KeyFileRead{Outcome::NotAFile, {}, {}};
    }
    KeyFileRead out{Outcome::Text, {}, {}};
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return failed(code);
        }
        if (n == 0) break;
        out.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::string> load_or_create_encryption_key(const fs::path& dir, std::ostream& err, const RandomFill& random,
                                                  const KeyFileOptions& options) {
    using Outcome = KeyFileRead::Outcome;
    const fs::path file = dir / kSecretsFile;
    const KeyFileReader& read = options.read ? options.read : KeyFileReader(read_key_file);

    KeyFileRead got = read(file);
    for (int attempt = 1; got.outcome == Outcome::IoError && attempt < options.attempts; ++attempt) {
        std::this_thread::sleep_for(options.retryDelay);
        got = read(file);
    }
    // The file may hold the key every encrypted record depends on: when it cannot be
    // read it is neither replaced nor moved, and the server does not start.
    if (got.outcome == Outcome::IoError) return Error{"read secrets.json: " + got.error};

    if (got.outcome == Outcome::Text) {
        if (auto parsed = parse_json(got.text); parsed && parsed->is_object()) {
            const auto it = parsed->find("encryption_key");
            if (it != parsed->end() && it->is_string())
                if (auto key = accept_encryption_key(it->get_ref<const std::string&>())) return *key;
        }
    }

    std::array<std::uint8_t, 32> bytes{};
    random(bytes);
    std::string key = hex_lower(bytes);

    // Content that gave no key (damaged, a wrong key, a directory in the way) is kept
    // aside rather than destroyed; an empty file holds nothing to keep.
    const bool emptyFile = got.outcome == Outcome::Text && got.text.empty();
    if (got.outcome != Outcome::Absent && !emptyFile && !keep_aside(file, err)) return key;

    std::error_code ec;
    fs::create_directories(dir, ec);
    nlohmann::json object = {{"encryption_key", key}};
    if (auto written = write_file_atomic(file, dump_compact(object), 0600); !written)
        warn_not_persisted(err, written.error());
    return key;
}

}  // namespace tavrin
