// One-shot hand-over of raw bytes to a page: bytes are parked under a random
// token and served once at tavrin://localhost/__ipc/blob/<token>, so large
// command answers never travel as JSON or base64.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin {

inline constexpr std::string_view kBlobPathPrefix = "/__ipc/blob/";

class BlobStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultLifetime{60};

    explicit BlobStore(Clock::duration lifetime = kDefaultLifetime,
                       std::function<Clock::time_point()> now = &Clock::now);

    // Parks `bytes` and returns their token: 128 random bits as 32 lower-case
    // hex digits. Thread-safe, like every member.
    std::string put(std::vector<std::uint8_t> bytes);

    // Removes and returns the bytes; nullopt for an unknown, already taken or
    // expired token.
    std::optional<std::vector<std::uint8_t>> take(std::string_view token);

    // Drops entries older than the lifetime; returns how many were dropped.
    std::size_t drop_expired();

    std::size_t size() const;

private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        Clock::time_point expires;
    };
    std::size_t drop_expired_locked(Clock::time_point now);

    const Clock::duration lifetime_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// "/__ipc/blob/<token>", the path the page requests.
std::string blob_path(std::string_view token);

}  // namespace tavrin
