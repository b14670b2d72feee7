// The web build, packed at build time (see asset_pack_tool) and linked into
// the executable. Values are Brotli streams; keys are "/" + the file's path in
// the web build. Lookups are exact: a ".br" or ".gz" twin is its own entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin {

class AssetTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AssetTable {
public:
    // The table linked into this executable by tavrin_embed_assets().
    static const AssetTable& embedded();

    // Indexes a pack without copying it: `pack` must outlive the table.
    // Throws AssetTableError when the pack is malformed.
    explicit AssetTable(std::span<const std::uint8_t> pack);

    // The Brotli stream stored under `key`.
    std::optional<std::span<const std::uint8_t>> find(std::string_view key) const;
    // The file's bytes; nullopt for an unknown key or a stream that does not
    // decode to the recorded size.
    std::optional<std::vector<std::uint8_t>> read(std::string_view key) const;
    // The decompressed size recorded for `key`.
    std::optional<std::uint64_t> raw_size(std::string_view key) const;

    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> keys() const;  // sorted

private:
    struct Entry {
        std::span<const std::uint8_t> value;
        std::uint64_t raw_size;
    };
    std::unordered_map<std::string_view, Entry> entries_;
};

// Content type for a path, chosen by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace tavrin
