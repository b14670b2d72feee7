/*
 * Moves the data directory to a new place, either by copying it there ("auto") or by switching to
 * a directory that already holds a database ("repoint"). Migrator::migrate checks the request,
 * claims busy_, stops the local server and hands a Job to work, which copies, validates, flushes,
 * writes the prefs and restarts the program, in that order. Until the prefs are written the old
 * directory stays in force, so a failure before then can undo the copy and start the server on it
 * again. A marker file in the app directory covers a killed process: settle_interrupted_move reads
 * it later and removes the partial copy.
 */
#include "shell/core/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "shell/core/app_state.h"
#include "shell/core/args.h"
#include "shell/core/atomic_file.h"
#include "shell/core/json_util.h"
#include "shell/core/commands.h"
#include "shell/core/host.h"
#include "shell/core/prefs.h"
#include "shell/platform/paths.h"
#include "shell/platform/process.h"

namespace tavrin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kStorageMode = "sqlite";
constexpr std::string_view kNestedText = "新目录不能与当前目录相同或互相嵌套";
constexpr std::string_view kRelativeText = "新目录必须是绝对路径";
constexpr std::string_view kNotEmptyText =
    "目标目录必须为空:请选择一个新建的空文件夹,以免迁移失败时影响其中已有文件";
constexpr std::string_view kCancelledText = "迁移已取消";
constexpr std::string_view kExitingText = "程序正在退出";

std::string sys_error(int code) { return std::strerror(code); }

// Owns one descriptor and closes it on every return path. It cannot be copied, since two owners
// would close the same number twice. A negative value from a failed open is allowed and is not
// closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error close() gives (a delayed write error).
    int close() {
        const int r = ::close(fd_);
        // Cleared even when close() failed, so the destructor does not close a number that may by
        // then belong to another file.
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// The components that decide containment: empty ones (a trailing slash) and "."
// change nothing.
std::vector<fs::path> components(const fs::path& p) {
    // "/a/./b/" gives "/", "a", "b". A ".." is kept as it stands; nested_anyhow normalises paths
    // to deal with it.
    std::vector<fs::path> out;
    for (const auto& c : p)
        if (!c.empty() && c != ".") out.push_back(c);
    return out;
}

// Whether the components of a start those of b (equal paths included).
bool starts_with(const fs::path& b, const fs::path& a) {
    // Compares whole components rather than characters: "/data/app" contains "/data/app/x" but not
    // "/data/app2", which a plain string prefix test would accept.
    const auto ca = components(a), cb = components(b);
    if (ca.size() > cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i)
        if (ca[i] != cb[i]) return false;
    return true;
}

bool nested(const fs::path& a, const fs::path& b) { return starts_with(a, b) || starts_with(b, a); }

// Also through "..", and through links on either side: the copy must never land
// inside the directory it reads, nor the clean-up delete inside it.
bool nested_anyhow(const fs::path& oldDir, const fs::path& newDir) {
    // Three tests, each seeing more than the last: the paths as given, then with ".." folded, then
    // with links resolved. "/data/x/../app/new" against "/data/app" passes the first and is caught
    // by the second. newDir is expected to be absolute; both callers require that before calling.
    if (nested(oldDir, newDir)) return true;
    std::error_code ec;
    auto absOld = fs::absolute(oldDir, ec);
    if (ec) absOld = oldDir;
    if (nested(absOld.lexically_normal(), newDir.lexically_normal())) return true;
    std::error_code e1, e2;
    // The weak form also accepts a path whose last parts do not exist yet, which is usual for a
    // new target directory.
    const auto canonOld = fs::weakly_canonical(absOld, e1);
    const auto canonNew = fs::weakly_canonical(newDir, e2);
    return !e1 && !e2 && nested(canonOld, canonNew);
}

// Copies one regular file; answers its size, or nothing when the entry turned out
// not to be a regular file (it changed since it was listed) and was skipped.
// A large file is copied in pieces of this size; between two, the copy can be stopped.
constexpr std::size_t kCopyPiece = std::size_t{64} << 20;

// Lets the kernel copy the data where it can and otherwise reads and writes through a buffer. On
// an error or a stop the partly written file stays at to; removing it is left to
// remove_partial_copy.
Result<std::optional<std::uint64_t>> copy_regular_file(const fs::path& from, const fs::path& to,
                                                       const CopyGoOn& goOn) {
    // O_NOFOLLOW makes a link fail with ELOOP instead of copying what it points to, and O_NONBLOCK
    // keeps the open from hanging on a FIFO that has no writer. The fstat below then checks the
    // file actually opened, so a swap after the listing cannot slip through.
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        // Now a link or a socket, or gone since it was listed: not data to copy.
        if (errno == ELOOP || errno == ENXIO || errno == ENOENT) return std::optional<std::uint64_t>();
        return Error{sys_error(errno)};
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Error{sys_error(errno)};
    if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>();
    const mode_t perms = st.st_mode & 07777;
    // A source with mode 0444 is created with the owner's write bit added and gets its exact mode
    // from fchmod at the end, which the umask does not affect.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perms | S_IWUSR));
    if (out.get() < 0) return Error{sys_error(errno)};

    std::uint64_t copied = 0;
    bool kernelCopy = true;
    std::uint64_t sinceCheck = 0;
    for (;;) {
        // goOn is asked only after at least 64 MiB since the last check, so smaller files are
        // never interrupted here. With full pieces, a 150 MiB file is copied as 64, 64 and 22 MiB
        // and asks twice.
        if (sinceCheck >= kCopyPiece) {
            if (goOn && !goOn()) return Error{std::string(kCancelledText)};
            sinceCheck = 0;
        }
        if (kernelCopy) {
            // The null offsets make the call use and advance both descriptors' own positions, so
            // each round continues where the last one ended, even after a short copy.
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kCopyPiece, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                sinceCheck += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            // Falling back is allowed only before the first byte, when both files are still at
            // their start. The same codes after some progress are reported as errors. The choice
            // holds for this file; the next one tries the kernel again.
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                                errno == EPERM)) {
                kernelCopy = false;  // not offered between these file systems: copy by hand
                continue;
            }
            return Error{sys_error(errno)};
        }
        // One buffer of 1 MiB per thread, created on first need and reused for later files.
        static thread_local std::vector<char> buffer(1 << 20);
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{sys_error(errno)};
        }
        // write() may take fewer bytes than asked: of 1000 bytes it might take 600, and the next
        // round sends the remaining 400.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Error{sys_error(errno)};
            }
            done += w;
        }
        copied += static_cast<std::uint64_t>(n);
        sinceCheck += static_cast<std::uint64_t>(n);
    }
    if (::fchmod(out.get(), perms) != 0) return Error{sys_error(errno)};
    // Closed explicitly because the destructor would discard the error, and a file that failed to
    // reach the disk would count as copied.
    if (const int e = out.close(); e != 0) return Error{sys_error(e)};
    return std::optional<std::uint64_t>(copied);
}

// Flushes the file system holding dir, so prefs never point at data still in memory.
void sync_dir(const fs::path& dir) {
    // One call covers all copied files and directories, so they need no separate fsync. A failure
    // is ignored.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::syncfs(fd.get());
}

}  // namespace

// Matches direct children of the data directory only: "webview" is the shell's own,
// "notes/webview" is user data. As the walks ask before descending, refusing "webview" leaves out
// everything below it too.
bool is_shell_own_entry(const fs::path& relative) {
    const auto parts = components(relative);
    if (parts.size() != 1) return false;
    const std::string name = parts.front().string();
    const auto starts = [&name](std::string_view prefix) { return name.rfind(prefix, 0) == 0; };
    return name == "webview" || name == kPrefsFile || name == "secrets.json" || name == kMoveMarkerFile ||
           starts("secrets.json.invalid-") || starts(".prefs.json.tmp-") || starts(".secrets.json.tmp-") ||
           starts(".migrate-copy.json.tmp-");
}

namespace {

// dir is the real path to list, while rel is the same place seen from the root of the walk, which
// is what skip expects. Entries that cannot be read count as nothing, so the result is an estimate
// for the progress display.
std::uint64_t dir_size_at(const fs::path& dir, const fs::path& rel, const CopySkip& skip) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entryRel = rel / it->path().filename();
        if (skip && skip(entryRel)) continue;
        std::error_code entryError;
        // The status of the entry itself, not of a link's target. Links are thus neither counted
        // nor entered, which matches copy_tree and keeps a link cycle from recursing forever.
        const auto st = it->symlink_status(entryError);
        if (entryError) continue;
        if (fs::is_directory(st)) {
            total += dir_size_at(it->path(), entryRel, skip);
        } else if (fs::is_regular_file(st)) {
            const auto size = it->file_size(entryError);
            if (!entryError) total += size;
        }
    }
    return total;
}

bool vanished(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Copies depth first and stops at the first real error. Something that disappears while the walk
// runs is passed over, since the source may still change; only the root directory has to exist.
Result<void> copy_tree(const fs::path& source, const fs::path& target, const fs::path& rel,
                       const CopyProgress& progress, const CopySkip& skip, const CopyGoOn& goOn) {
    std::error_code ec;
    fs::directory_iterator it(source, ec), end;
    if (ec && rel.empty()) return Error{ec.message()};
    if (ec) return vanished(ec) ? Result<void>() : Result<void>(Error{ec.message()});
    // Created after the source was opened, so a subdirectory that has vanished leaves no empty one
    // behind in the target.
    fs::create_directories(target, ec);
    if (ec) return Error{ec.message()};
    for (; it != end; it.increment(ec)) {
        if (ec) return vanished(ec) ? Result<void>() : Result<void>(Error{ec.message()});
        const fs::path entryRel = rel / it->path().filename();
        if (skip && skip(entryRel)) continue;
        const auto st = it->symlink_status(ec);
        if (ec) {
            if (vanished(ec)) continue;
            return Error{ec.message()};
        }
        const fs::path to = target / it->path().filename();
        if (fs::is_directory(st)) {
            if (auto r = copy_tree(it->path(), to, entryRel, progress, skip, goOn); !r) return r;
        } else if (fs::is_regular_file(st)) {
            auto copied = copy_regular_file(it->path(), to, goOn);
            if (!copied) return Error{copied.error()};
            // progress gets the size of each finished file, not a running sum, and can cancel
            // between files. goOn does the same within a large file.
            if (copied->has_value() && progress && !progress(**copied)) return Error{std::string(kCancelledText)};
        }
        // Links, FIFOs, sockets and devices are not data of ours: skipped.
    }
    // A failed increment puts the iterator at the end, so the loop stops as if it were finished;
    // the error shows only here.
    if (ec) return vanished(ec) ? Result<void>() : Result<void>(Error{ec.message()});
    return {};
}

// Removes what the copy wrote under target/rel; answers whether target/rel is now empty.
bool remove_copied(const fs::path& source, const fs::path& target) {
    // Removes an entry only if the source has one of the same name and kind, both regular files or
    // both directories. If the target holds "a.db" and "own.txt" and the source only "a.db", then
    // "own.txt" stays and the answer is false, which also keeps the directories above it.
    std::error_code ec;
    fs::directory_iterator it(target, ec), end;
    if (ec) return false;
    bool empty = true;
    std::vector<fs::path> entries;
    // Listed completely before anything is deleted, because removing entries during an iteration
    // leaves it unspecified what the iterator still returns.
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return false;
    for (const auto& entry : entries) {
        const fs::path counterpart = source / entry.filename();
        std::error_code e1, e2;
        const auto mine = fs::symlink_status(entry, e1);
        const auto theirs = fs::symlink_status(counterpart, e2);
        bool removed = false;
        if (!e1 && !e2 && fs::is_regular_file(mine) && fs::is_regular_file(theirs)) {
            removed = fs::remove(entry, e1);
        } else if (!e1 && !e2 && fs::is_directory(mine) && fs::is_directory(theirs)) {
            if (remove_copied(counterpart, entry)) removed = fs::remove(entry, e1);
        }
        empty = empty && removed;
    }
    return empty;
}

}  // namespace

std::uint64_t dir_size(const fs::path& dir, const CopySkip& skip) { return dir_size_at(dir, {}, skip); }

Result<void> copy_dir_with_progress(const fs::path& source, const fs::path& target, const CopyProgress& progress,
                                    const CopySkip& skip, const CopyGoOn& goOn) {
    return copy_tree(source, target, {}, progress, skip, goOn);
}

// A target that is missing or is itself a link is left alone. The directory itself goes only if
// the copy created it and nothing is left inside.
void remove_partial_copy(const fs::path& source, const fs::path& target, bool targetExisted) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(target, ec))) return;
    if (remove_copied(source, target) && !targetExisted) fs::remove(target, ec);
}

// Returns a log line only when a clean-up was carried out. A marker with missing or mistyped
// fields leads to no deletion except of the marker. effectiveDir must already reflect the saved
// prefs, as it decides whether the target is in use.
std::optional<std::string> settle_interrupted_move(const fs::path& appDir, const fs::path& effectiveDir) {
    const fs::path marker = appDir / kMoveMarkerFile;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(marker, ec))) return std::nullopt;
    const auto parsed = parse_json(read_file_text(marker).value_or(""));
    std::optional<std::string> line;
    if (parsed && parsed->is_object()) {
        const auto text = [&](const char* key) -> std::optional<std::string> {
            const auto it = parsed->find(key);
            if (it == parsed->end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        const auto existed = parsed->find("targetExisted");
        const auto source = text("source"), target = text("target");
        if (source && target && existed != parsed->end() && existed->is_boolean()) {
            const fs::path targetDir(*target);
            // The move got as far as making the copy the data directory: it is data now.
            const bool inUse = fs::path(*target).lexically_normal() == effectiveDir.lexically_normal();
            // work writes the prefs before it removes the marker, so a kill between the two leaves
            // a marker for a finished move; inUse protects that data. The path tests are repeated
            // because the values come from a file, and a relative target would depend on the
            // current directory.
            if (!inUse && targetDir.is_absolute() && !nested_anyhow(fs::path(*source), targetDir)) {
                remove_partial_copy(fs::path(*source), targetDir, existed->get<bool>());
                line = "[tavrin-desktop] removed the partial copy of an interrupted move from " + *target;
            }
        }
    }
    fs::remove(marker, ec);
    return line;
}

Migrator::Migrator(Deps deps) : deps_(std::move(deps)) {}

Migrator::~Migrator() { shutdown(); }

// exiting_ is set before cancel_, so a worker that stops because of cancel_ already sees exiting_
// in fail and starts no server. The join waits until the copy reaches its next check. A second
// call does no harm.
void Migrator::shutdown() {
    exiting_.store(true);
    cancel_.store(true);
    if (worker_.joinable()) worker_.join();
}

void Migrator::setRestartCheck(std::function<Result<void>()> check) {
    // The worker reads these callbacks from its own thread, so each setter replaces its callback
    // under the lock.
    std::lock_guard lock(depsMutex_);
    deps_.restartCheck = std::move(check);
}

void Migrator::setServerStarter(ServerStarter start) {
    std::lock_guard lock(depsMutex_);
    deps_.startServer = std::move(start);
}

void Migrator::setRecordingBusy(std::function<bool()> busy) {
    std::lock_guard lock(depsMutex_);
    deps_.recordingBusy = std::move(busy);
}

// Returns the reason for a refusal, or nothing if the move may start. "auto" needs an empty
// target, whereas "repoint" needs a valid database already there.
std::optional<std::string> Migrator::check(const std::string& newDirText, const std::string& mode) const {
    if (mode != "auto" && mode != "repoint") return "invalid mode: " + mode;
    if (exiting_.load()) return std::string(kExitingText);
    if (busy_.load()) return std::string(kMigrateBusyText);
    {
        std::lock_guard lock(depsMutex_);
        // This callback runs with depsMutex_ held, unlike the others, which are copied out first
        // and called without the lock.
        if (deps_.recordingBusy && deps_.recordingBusy()) return std::string(kRecordingBusyText);
    }
    const fs::path oldDir = effective_data_dir(deps_.state);
    if (newDirText.empty()) return "目标目录为空";
    const fs::path newDir(newDirText);
    if (!newDir.is_absolute()) return std::string(kRelativeText);
    if (nested_anyhow(oldDir, newDir)) return std::string(kNestedText);
    if (mode == "auto") {
        if (!dir_is_empty(newDir)) return std::string(kNotEmptyText);
    } else if (auto invalid = validate_sqlite_file(newDir / kDatabaseFile)) {
        return "新目录校验失败:" + *invalid;
    }
    return std::nullopt;
}

// With a worker thread, success means only that the move has started. Its outcome comes later, as
// a "migrate-error" event or as a restart.
Result<void> Migrator::migrate(const std::string& newDir, const std::string& mode) {
    if (auto refused = check(newDir, mode)) return Error{*refused};
    bool idle = false;
    // The test of busy_ in check only gives an early answer. Two callers may both pass it, but the
    // exchange lets just one turn false into true.
    if (!busy_.compare_exchange_strong(idle, true)) return Error{std::string(kMigrateBusyText)};

    Job job{effective_data_dir(deps_.state), fs::path(newDir), mode};
    {
        std::error_code ec;
        // Recorded before anything is written, because afterwards a directory made by the copy
        // looks the same as one that was there before.
        job.newDirExisted = fs::exists(fs::symlink_status(job.newDir, ec));
        const auto appDir = deps_.paths.appDataDir();
        // equivalent compares the actual directories, so another spelling or a link still matches.
        // An error gives false.
        job.oldIsAppDir = appDir && fs::equivalent(job.oldDir, appDir.value(), ec);
    }

    // The server must not write into the directory while it is copied.
    auto child = deps_.state.serverHandle.with([](ServerHandle& h) { return std::move(h.child); });
    // The child was moved out under the handle's lock, so the wait does not hold that lock.
    // Waiting matters as much as killing: until the process has ended it could still write to the
    // database being copied.
    if (child) {
        child->kill();
        child->wait();
    }

    // Assigning to a std::thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();  // an earlier, failed migration: already done
    if (deps_.threaded)
        worker_ = std::thread([this, job] { work(job); });
    else
        work(job);
    return {};
}

// The steps run in a fixed order: remove the copy, drop the marker, bring the server back on the
// old directory, tell the page, release busy_. Dropping the marker first would leave a partial
// copy with no record if the process were killed during the removal.
void Migrator::fail(const Job& job, const std::string& text, bool removeCopy) {
    if (removeCopy) remove_partial_copy(job.oldDir, job.newDir, job.newDirExisted);
    if (const auto appDir = deps_.paths.appDataDir()) {
        std::error_code ignored;
        fs::remove(appDir.value() / kMoveMarkerFile, ignored);
    }
    ServerStarter start;
    {
        std::lock_guard lock(depsMutex_);
        start = deps_.startServer;
    }
    // On exit no server is started again: nothing would stop it.
    if (start && !exiting_.load()) {
        // A start failure stays silent: the page shows the migration error instead.
        if (auto child = start(job.oldDir, std::string(kStorageMode)); child)
            (void)keep_server(deps_.state, std::move(child).value());
    }
    deps_.host.emitAll("migrate-error", text);
    // Released last, so no new move can start while the clean-up or the server start is still
    // going on.
    busy_.store(false);
}

// Each failure returns through fail. removeCopy is true only in "auto" mode after copying has
// begun; in "repoint" mode the target holds existing data and must not be deleted.
void Migrator::work(const Job& job) {
    Host& host = deps_.host;
    const auto appDir = deps_.paths.appDataDir();
    if (job.mode == "auto") {
        if (!appDir) return fail(job, "app_data_dir: " + appDir.error(), false);
        // Recorded before the first byte is copied, so that the next start can clear a
        // copy cut short by a kill (and only what it wrote).
        const json marker = {{"source", path_text(job.oldDir)},
                             {"target", path_text(job.newDir)},
                             {"targetExisted", job.newDirExisted}};
        // Best effort: without it only the clean-up after a kill is lost.
        (void)write_file_atomic(appDir.value() / kMoveMarkerFile, dump_compact(marker), 0600);

        CopySkip skip;
        // When the data lives in the app directory itself, the shell's own files lie beside it and
        // stay there. The same skip goes to dir_size and to the copy, so that copied can reach
        // total.
        if (job.oldIsAppDir) skip = is_shell_own_entry;
        const std::uint64_t total = dir_size(job.oldDir, skip);
        std::uint64_t copied = 0;
        const CopyProgress progress = [&](std::uint64_t bytes) {
            // Summed here for the event: files of 10 and 5 bytes report 10, then 15. Files that
            // grow after the measuring can push copied past total.
            copied += bytes;
            host.emitAll("migrate-progress", json{{"copied", copied}, {"total", total}});
            return !cancel_.load();
        };
        auto result = deps_.copy ? deps_.copy(job.oldDir, job.newDir, progress)
                                 : copy_dir_with_progress(job.oldDir, job.newDir, progress, skip,
                                                          [this] { return !cancel_.load(); });
        if (!result) return fail(job, "复制失败:" + result.error(), true);
        if (auto invalid = validate_sqlite_file(job.newDir / kDatabaseFile))
            return fail(job, "复制后校验失败:" + *invalid, true);
        // Must come before the prefs are written, or a power loss could leave them pointing at
        // incomplete files.
        sync_dir(job.newDir);
    }

    if (!appDir) return fail(job, "app_data_dir: " + appDir.error(), false);
    if (exiting_.load()) return fail(job, std::string(kExitingText), job.mode == "auto");
    std::function<Result<void>()> restartCheck;
    {
        std::lock_guard lock(depsMutex_);
        restartCheck = deps_.restartCheck;
    }
    // Checked before prefs point at the new directory: if the program cannot start
    // again, it goes on with the old one.
    if (restartCheck)
        if (auto ready = restartCheck(); !ready) return fail(job, "重启失败:" + ready.error(), job.mode == "auto");
    // Both keys go into one write, so neither can be saved without the other. Merging into the
    // current text keeps the other preferences.
    const std::string merged = merge_prefs(read_prefs_text(appDir.value()),
                                           {{"data_dir_override", path_text(job.newDir)}, {"migrate_pending", true}});
    if (auto written = write_prefs(appDir.value(), merged); !written)
        return fail(job, "写 prefs 失败:" + written.error(), false);
    std::error_code ignored;
    fs::remove(appDir.value() / kMoveMarkerFile, ignored);
    // Stays busy: the program ends and starts again on the new directory.
    host.restart();
}

void register_migrate_commands(CommandTable& table, Migrator& migrator) {
    // The handler holds a reference, so migrator must outlive the table. An empty success answer
    // does not mean that the data has been moved.
    table.add("migrate_data_dir", Runs::AtOnce,
              with_args<std::string, std::string>({"newDir", "mode"},
                                                  [&migrator](const Invocation&, std::string newDir, std::string mode) {
                                                      if (auto r = migrator.migrate(newDir, mode); !r)
                                                          return Answer::fail(r.error());
                                                      return Answer::json();
                                                  }));
}

}  // namespace tavrin
