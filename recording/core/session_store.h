#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace tavrin::recording {

// A session id is usable when it holds at least one ASCII letter or digit.
bool is_valid_session_id(std::string_view id);

// The id with every character (Unicode scalar) that is not an ASCII letter or digit
// replaced by one "_". Bytes that are not UTF-8 count one "_" each. The result can
// never name a parent directory or contain a separator.
std::string sanitise_session_id(std::string_view id);

// <dataDir>/recordings/<sanitised id>.
std::filesystem::path session_dir(const std::filesystem::path& dataDir, std::string_view id);

// The stem of a chunk file name as its sequence number: decimal digits with one
// optional leading "+", leading zeros allowed, at most 4294967295.
std::optional<std::uint32_t> parse_part_stem(std::string_view stem);

// A session directory's chunk files ("<n>.part") in ascending number; equal numbers
// keep the listing order. Fails with "read_dir failed: <system error>".
Result<std::vector<std::filesystem::path>> list_session_parts(const std::filesystem::path& dir);

// The standard text of a system error.
std::string system_error_text(int err);
std::string system_error_text(const std::error_code& ec);

// Chunk and metadata storage of recording sessions. Every write is on disk (file
// and directory entry flushed) before it returns success, and every replacement is
// atomic: a crash leaves either the old or the new content, never a torn file.
class SessionStore {
public:
    // dataDir answers the effective data directory at the time of each call.
    explicit SessionStore(std::function<std::filesystem::path()> dataDir);

    std::filesystem::path dataDir() const { return dataDir_(); }

    Result<void> writeChunk(std::string_view sessionId, std::uint32_t seq, const std::vector<std::uint8_t>& bytes);
    Result<void> writeMeta(std::string_view sessionId, std::string_view noteId, std::uint64_t durationMs,
                           std::uint64_t startedAt);
    Result<std::vector<std::uint8_t>> readSession(std::string_view sessionId);
    // Entries {sessionId, noteId, durationMs, startedAt} in directory-listing order.
    nlohmann::ordered_json listSessions();
    Result<void> discard(std::string_view sessionId);

private:
    std::function<std::filesystem::path()> dataDir_;
    std::mutex metaMutex_;  // meta.json.tmp is one fixed name per session
};

}  // namespace tavrin::recording
