#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr std::string_view kSecretsFile = "secrets.json";

// Source of the bytes of a new key (the system generator outside tests).
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// The key as it is used when raw is acceptable: white space trimmed at both ends,
// lower case, exactly 64 hexadecimal digits and not all zeros.
std::optional<std::string> accept_encryption_key(std::string_view raw);

// Lowercase hexadecimal, two digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The server's data-encryption key from dir/secrets.json, or a new random one that
// is stored there as {"encryption_key":"<key>"} (mode 0600, replaced atomically).
// A file that exists but yields no key is never overwritten: it is first renamed to
// secrets.json.invalid-<unix ms>, because it may hold the only copy of a key that
// encrypted data depends on. When the new key cannot be stored a warning goes to err
// and the key is used for this run only. The key itself is never written to err.
std::string load_or_create_encryption_key(const std::filesystem::path& dir, std::ostream& err,
                                          const RandomFill& random);

}  // namespace tavrin
