/*
 * Keeps each recording session as a directory of numbered chunk files plus a meta.json, and reads,
 * lists and removes them. An id is first checked, then turned into a directory name; writes then
 * create the directory and go through replace_file, while reads take the chunks from
 * list_session_parts in numeric order. The low-level helpers pass errno values upward, and the
 * store methods turn them into prefixed error texts. Concurrent writers are kept apart by a
 * process-wide counter for chunk names and by a mutex for metadata.
 */
#include "recording/core/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "recording/core/stored_meta.h"
#include "recording/core/text_util.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

std::string system_error_text(int err) { return std::system_category().message(err); }
std::string system_error_text(const std::error_code& ec) { return ec.message(); }

namespace {

// Compares ranges rather than calling isalnum, whose answer depends on the locale, so bytes from
// 0x80 up never count.
bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Closes a descriptor on every path out of a scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Disarms the destructor, so a caller can close the descriptor itself and see the result
    // without a second close, which might hit a number already reused by another thread.
    int release() { int f = fd; fd = -1; return f; }
};

// errno of a failed step, 0 on success.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    // write may take fewer bytes than asked: if it accepts 65536 of 100000, the next round offers
    // the remaining 34464. An interrupted call is repeated.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Flushing a file does not guarantee that its directory entry is on disk, so the directory is
// flushed as well. An empty path, the parent of a single relative name, means the current
// directory.
int fsync_dir(const fs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is saved before close can overwrite it.
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// Creates dir with every missing parent, flushing each parent whose entries changed,
// so a new session directory survives a power cut together with its first chunk.
int create_dirs_durable(const fs::path& dir) {
    fs::path prefix;
    for (const auto& part : dir) {
        // Grows the path one part at a time. For /data/recordings/s1 with only /data present, it
        // makes recordings and flushes /data, then makes s1 and flushes /data/recordings.
        prefix /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(prefix.c_str(), 0777) == 0) {
            if (int e = fsync_dir(prefix.parent_path())) return e;
            continue;
        }
        // An existing name is fine, also when a concurrent write has just made it, provided it is
        // a directory. stat follows symbolic links, so a link to a directory is accepted.
        if (errno != EEXIST) return errno;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    }
    return 0;
}

enum class Step { Write, Rename };
struct WriteFailure {
    Step step;
    int err;
};

// Writes bytes to dir/tmpName, flushes it, renames it over dir/finalName and flushes
// the directory. The temporary file is removed when a step fails.
std::optional<WriteFailure> replace_file(const fs::path& dir, const std::string& tmpName, const std::string& finalName,
                                         const std::uint8_t* data, std::size_t size, bool exclusiveTmp) {
    const fs::path tmp = dir / tmpName;
    // O_EXCL refuses a name already in use; O_TRUNC takes over a leftover of an interrupted write,
    // which a fixed temporary name needs.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusiveTmp ? O_EXCL : O_TRUNC);
    Fd fd(::open(tmp.c_str(), flags, 0666));
    if (fd.fd < 0) return WriteFailure{Step::Write, errno};
    int e = write_all(fd.fd, data, size);
    // The content must be on disk before the rename, or a power cut could leave the final name on
    // an incomplete file. close is checked because it can report a late write error; after an
    // earlier failure it is skipped and Fd closes the descriptor.
    if (e == 0 && ::fsync(fd.fd) != 0) e = errno;
    if (e == 0 && ::close(fd.release()) != 0) e = errno;
    if (e != 0) {
        ::unlink(tmp.c_str());
        return WriteFailure{Step::Write, e};
    }
    if (::rename(tmp.c_str(), (dir / finalName).c_str()) != 0) {
        e = errno;
        ::unlink(tmp.c_str());
        return WriteFailure{Step::Rename, e};
    }
    // The new content already has its final name here, so an error from this step does not mean
    // the old file is still in place.
    if (int d = fsync_dir(dir)) return WriteFailure{Step::Rename, d};
    return std::nullopt;
}

Result<std::string> read_whole(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return Error{system_error_text(errno)};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{system_error_text(errno)};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Temporary names such as ".0.part.812-3.tmp" have the extension ".tmp" and do not count as
// chunks.
bool has_part_extension(const std::string& name) { return fs::path(name).extension() == ".part"; }

}  // namespace

bool is_valid_session_id(std::string_view id) {
    return std::any_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); });
}

std::string sanitise_session_id(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    // The id "a/é1" becomes "a__1": the two bytes of é give one underscore. Where no sequence
    // length is found, one byte is dropped, so the loop always ends. Sanitising a result again
    // leaves it unchanged.
    while (!id.empty()) {
        const auto c = static_cast<unsigned char>(id[0]);
        if (is_ascii_alnum(c)) {
            out.push_back(static_cast<char>(c));
            id.remove_prefix(1);
            continue;
        }
        std::size_t n = utf8_sequence_length(id);
        out.push_back('_');
        id.remove_prefix(n == 0 ? 1 : n);
    }
    return out;
}

fs::path session_dir(const fs::path& dataDir, std::string_view id) {
    return dataDir / "recordings" / sanitise_session_id(id);
}

std::optional<std::uint32_t> parse_part_stem(std::string_view stem) {
    if (!stem.empty() && stem[0] == '+') stem.remove_prefix(1);
    if (stem.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : stem) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot overflow. "007" gives 7, while "+" and "4294967296" give
        // nothing.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Result<std::vector<fs::path>> list_session_parts(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Error{"read_dir failed: " + system_error_text(errno)};
    std::vector<std::pair<std::uint32_t, fs::path>> parts;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p(name);
        if (p.extension() != ".part") continue;
        if (auto n = parse_part_stem(p.stem().native())) parts.emplace_back(*n, dir / p);
    }
    ::closedir(d);
    // Sorting by number matters because by name "10.part" would come before "2.part" and the audio
    // would be joined out of order.
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(parts.size());
    for (auto& [n, path] : parts) out.push_back(std::move(path));
    return out;
}

SessionStore::SessionStore(std::function<fs::path()> dataDir) : dataDir_(std::move(dataDir)) {}

Result<void> SessionStore::writeChunk(std::string_view sessionId, std::uint32_t seq,
                                      const std::vector<std::uint8_t>& bytes) {
    if (!is_valid_session_id(sessionId)) return Error{"INVALID_SESSION_ID"};
    const fs::path dir = session_dir(dataDir_(), sessionId);
    if (int e = create_dirs_durable(dir)) return Error{"write_chunk: create_dir_all failed: " + system_error_text(e)};
    // A unique temporary name per write: chunk writes run concurrently, and a
    // rewrite of an acknowledged chunk must never leave it half replaced.
    static std::atomic<std::uint64_t> counter{0};
    // Chunk 7 written by process 812 at counter 3 goes through ".7.part.812-3.tmp". When two
    // writes of the same number overlap, the later rename decides the content.
    const std::string name = std::to_string(seq) + ".part";
    const std::string tmp = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    if (auto f = replace_file(dir, tmp, name, bytes.data(), bytes.size(), /*exclusiveTmp=*/true))
        return Error{"write_chunk: write failed: " + system_error_text(f->err)};
    return {};
}

Result<void> SessionStore::writeMeta(std::string_view sessionId, std::string_view noteId, std::uint64_t durationMs,
                                     std::uint64_t startedAt) {
    if (!is_valid_session_id(sessionId)) return Error{"INVALID_SESSION_ID"};
    const fs::path dir = session_dir(dataDir_(), sessionId);
    if (int e = create_dirs_durable(dir)) return Error{"write_meta: create_dir_all failed: " + system_error_text(e)};
    const std::string text = serialise_meta(noteId, durationMs, startedAt);
    // Held until the rename is done: two writers sharing meta.json.tmp would otherwise truncate or
    // rename each other's file. The lock spans all sessions of this store.
    std::lock_guard lock(metaMutex_);
    if (auto f = replace_file(dir, "meta.json.tmp", "meta.json", reinterpret_cast<const std::uint8_t*>(text.data()),
                              text.size(), /*exclusiveTmp=*/false)) {
        const char* what = f->step == Step::Write ? "write_meta: write failed: " : "write_meta: rename failed: ";
        return Error{what + system_error_text(f->err)};
    }
    return {};
}

Result<std::vector<std::uint8_t>> SessionStore::readSession(std::string_view sessionId) {
    if (!is_valid_session_id(sessionId)) return Error{"INVALID_SESSION_ID"};
    auto parts = list_session_parts(session_dir(dataDir_(), sessionId));
    if (!parts) return Error{"read_session: " + parts.error()};
    std::vector<std::uint8_t> out;
    // One unreadable chunk fails the whole call instead of returning partial audio. A directory
    // without chunks gives an empty success, a missing one an error.
    for (const auto& part : *parts) {
        auto bytes = read_whole(part);
        if (!bytes) return Error{"read_session: read part failed: " + bytes.error()};
        out.insert(out.end(), bytes->begin(), bytes->end());
    }
    return out;
}

nlohmann::ordered_json SessionStore::listSessions() {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    const fs::path root = dataDir_() / "recordings";
    DIR* d = ::opendir(root.c_str());
    // A recordings directory that cannot be opened, as before the first recording, gives an empty
    // list.
    if (d == nullptr) return out;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path dir = root / name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        DIR* inner = ::opendir(dir.c_str());
        if (inner == nullptr) continue;
        bool hasPart = false;
        while (dirent* e = ::readdir(inner)) {
            if (has_part_extension(e->d_name)) { hasPart = true; break; }
        }
        ::closedir(inner);
        // The name becomes a JSON string, and nlohmann's dump throws by default on invalid UTF-8.
        // Directories without a chunk, for instance with metadata only, are left out.
        if (!hasPart || !is_valid_utf8(name)) continue;

        // Missing or unparsable metadata does not hide the session: empty fields go out as null,
        // and the chunks can still be read by id.
        StoredMeta meta;
        if (auto text = read_whole(dir / "meta.json")) {
            if (auto parsed = parse_meta(*text)) meta = *parsed;
        }
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        // This is the directory name, so a session written as "a/1" is listed as "a_1", which
        // leads back to the same directory.
        item["sessionId"] = name;
        item["noteId"] = meta.noteId ? nlohmann::ordered_json(*meta.noteId) : nlohmann::ordered_json(nullptr);
        item["durationMs"] = meta.durationMs ? nlohmann::ordered_json(*meta.durationMs) : nlohmann::ordered_json(nullptr);
        item["startedAt"] = meta.startedAt ? nlohmann::ordered_json(*meta.startedAt) : nlohmann::ordered_json(nullptr);
        out.push_back(std::move(item));
    }
    ::closedir(d);
    return out;
}

Result<void> SessionStore::discard(std::string_view sessionId) {
    // Must precede building the path: an empty id would lead to the recordings directory itself,
    // and remove_all would delete every session.
    if (!is_valid_session_id(sessionId)) return Error{"INVALID_SESSION_ID"};
    const fs::path dir = session_dir(dataDir_(), sessionId);
    struct stat st {};
    // Discarding a session that does not exist succeeds, so the call can be repeated.
    if (::stat(dir.c_str(), &st) != 0) return {};
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return Error{"discard: remove_dir_all failed: " + system_error_text(ec)};
    return {};
}

}  // namespace tavrin::recording
