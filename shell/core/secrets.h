#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/result.h"

namespace tavrin {

inline constexpr std::string_view kSecretsFile = "secrets.json";

// Source of the bytes of a new key (the system generator outside tests).
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// The key as it is used when raw is acceptable: white space trimmed at both ends,
// lower case, exactly 64 hexadecimal digits and not all zeros.
std::optional<std::string> accept_encryption_key(std::string_view raw);

// Lowercase hexadecimal, two digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// What reading an existing secrets.json gave.
struct KeyFileRead {
    enum class Outcome {
        Text,      // the whole file, in text
        Absent,    // nothing at the path
        NotAFile,  // something that is not a readable regular file (a directory, a dangling link)
        IoError,   // the file is there but reading it failed; error holds the system's text
    };
    Outcome outcome = Outcome::Absent;
    std::string text;
    std::string error;
};
using KeyFileReader = std::function<KeyFileRead(const std::filesystem::path&)>;

// Reads path as the key file is read outside tests.
KeyFileRead read_key_file(const std::filesystem::path& path);

struct KeyFileOptions {
    KeyFileReader read;  // empty = read_key_file
    // Reading is tried this many times, this far apart, before an error is final.
    int attempts = 3;
    std::chrono::milliseconds retryDelay{150};
};

// The server's data-encryption key from dir/secrets.json, or a new random one that
// is stored there as {"encryption_key":"<key>"} (mode 0600, replaced atomically).
// A file whose content yields no key is never overwritten: it is first renamed to
// secrets.json.invalid-<unix ms>, because it may hold the only copy of a key that
// encrypted data depends on. A file that cannot be read (an I/O error that stays
// after a few attempts) is left alone and the answer is an error: the key it holds
// may be fine, and a new one would lock the server out of its own data. When a new
// key cannot be stored a warning goes to err and the key is used for this run only.
// The key itself is never written to err.
Result<std::string> load_or_create_encryption_key(const std::filesystem::path& dir, std::ostream& err,
                                                  const RandomFill& random, const KeyFileOptions& options = {});

}  // namespace tavrin
