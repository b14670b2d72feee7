/*
 * Parks byte buffers under random tokens and gives each one back at most once, before a deadline.
 * put() stamps an entry with its expiry and returns the token, take() removes the entry whatever
 * its age, and drop_expired() sweeps out what nobody fetched. One mutex guards the map; the clock
 * is read before it is locked, so a supplied time source never runs under the lock.
 */
#include "shell/qt/blob_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tavrin {
namespace {

// Kernel randomness; /dev/urandom where getrandom is missing. A token that is
// not random would let any page guess other answers, so failing both aborts.
void fill_random(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    // getrandom() may deliver fewer bytes than asked, so the loop resumes at the count reached;
    // the device read below fills only what is still missing.
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == n) return;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (!(r < 0 && errno == EINTR)) {
            break;
        }
    }
    if (fd >= 0) ::close(fd);
    if (got != n) {
        std::fputs("tavrin: no system randomness available\n", stderr);
        std::abort();
    }
}

std::string random_token() {
    std::uint8_t raw[16];
    fill_random(raw, sizeof raw);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(32);
    for (std::uint8_t b : raw) {
        // High nibble first: the byte 0xa7 becomes "a7", so 16 bytes make 32 digits.
        token += kHex[b >> 4];
        token += kHex[b & 0xf];
    }
    return token;
}

}  // namespace

BlobStore::BlobStore(Clock::duration lifetime, std::function<Clock::time_point()> now)
    : lifetime_(lifetime), now_(std::move(now)) {}

std::string BlobStore::put(std::vector<std::uint8_t> bytes) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
    std::string token;
    // emplace() leaves an existing entry alone, so a repeated token would lead to another caller's
    // bytes.
    do {
        token = random_token();
    } while (entries_.contains(token));
    entries_.emplace(token, Entry{std::move(bytes), now + lifetime_});
    return token;
}

std::optional<std::vector<std::uint8_t>> BlobStore::take(std::string_view token) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(token));
    if (it == entries_.end()) return std::nullopt;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    // The deadline itself counts as expired: with 60 s, bytes put at 0 s are served at 59 s but
    // not at 60 s, even if no sweep has run.
    if (now >= entry.expires) return std::nullopt;
    return std::move(entry.bytes);
}

std::size_t BlobStore::drop_expired() {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    return drop_expired_locked(now);
}

std::size_t BlobStore::drop_expired_locked(Clock::time_point now) {
    return std::erase_if(entries_, [now](const auto& kv) { return now >= kv.second.expires; });
}

std::size_t BlobStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string blob_path(std::string_view token) { return std::string(kBlobPathPrefix) + std::string(token); }

}  // namespace tavrin
