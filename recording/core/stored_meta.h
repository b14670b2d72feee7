#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::recording {

// The metadata kept beside a session's chunks in meta.json.
struct StoredMeta {
    std::optional<std::string> noteId;
    std::optional<std::uint64_t> durationMs;
    std::optional<std::uint64_t> startedAt;
};

// Compact JSON with the keys in sorted order: {"durationMs":..,"noteId":..,"startedAt":..}.
std::string serialise_meta(std::string_view noteId, std::uint64_t durationMs, std::uint64_t startedAt);

// Reads meta.json strictly: an object whose three known keys may be absent or null
// (unknown keys ignored), or the array [noteId, durationMs, startedAt]. A key given
// twice, a value of the wrong type or anything after the value makes it unreadable.
std::optional<StoredMeta> parse_meta(std::string_view text);

}  // namespace tavrin::recording
