#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/core/result.h"

namespace tavrin {

class ChildProcess;
class CommandTable;
class Host;
class Paths;
struct AppState;

inline constexpr std::string_view kMigrateBusyText = "MIGRATE_BUSY: 已有迁移正在进行";
inline constexpr std::string_view kRecordingBusyText = "MIGRATE_BUSY: 录音进行中,请先结束录音";

// Called after every copied file with its size; answering false stops the copy.
using CopyProgress = std::function<bool(std::uint64_t fileBytes)>;
// Answers true for an entry (path relative to the copied directory) that is not copied.
using CopySkip = std::function<bool(const std::filesystem::path& relative)>;
// Asked while a large file is copied; answering false stops the copy there.
using CopyGoOn = std::function<bool()>;

// The file in the application-data directory that records a move while its copy runs.
inline constexpr std::string_view kMoveMarkerFile = "migrate-copy.json";

// Whether a top-level entry of the application-data directory belongs to the shell
// rather than to the data: the web view's profile (sign-in, caches; the engine writes
// it all the time), prefs, the encryption key and the move marker. A move of a data
// directory that is the application-data directory leaves these where they are.
bool is_shell_own_entry(const std::filesystem::path& relative);

// Bytes of the regular files under dir, recursively, without following links. An
// unlistable directory counts 0; an entry that cannot be read is skipped.
std::uint64_t dir_size(const std::filesystem::path& dir, const CopySkip& skip = {});

// Copies the tree under source into target (created with its parents): directories
// recursively, regular files with their permission bits. Links and special files
// (FIFOs, sockets, devices) are skipped: a link may lead anywhere and a FIFO would
// block the copy for ever. Entries that vanish between listing and copying are
// skipped too (they are no longer data). The first other failure ends the copy with
// the system's text. goOn is asked every 64 MiB of a file, so that a stop need not
// wait for a large file to be copied whole.
Result<void> copy_dir_with_progress(const std::filesystem::path& source, const std::filesystem::path& target,
                                    const CopyProgress& progress, const CopySkip& skip = {},
                                    const CopyGoOn& goOn = {});

// Removes from target what a copy of source put there: regular files and directories
// whose counterpart in source is of the same kind. Anything else (a file someone added
// since) stays, with the directories that lead to it. target itself goes when it ends
// up empty and did not exist before the copy.
void remove_partial_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                         bool targetExisted);

// Start-up step: a move whose copy was interrupted (the program was killed) left a
// marker in appDir. Its partial copy is removed, unless the move got as far as making
// the copy the data directory (effectiveDir). Answers the line to log, if any.
std::optional<std::string> settle_interrupted_move(const std::filesystem::path& appDir,
                                                   const std::filesystem::path& effectiveDir);

// Starts the local server on a data directory with a storage mode; answers its child.
using ServerStarter =
    std::function<Result<std::unique_ptr<ChildProcess>>(const std::filesystem::path& dataDir, const std::string& mode)>;

// Moves the data directory: checks a request, stops the server and runs the copy,
// validation, prefs update and restart on a worker thread. One migration at a time.
class Migrator {
public:
    using Copier = std::function<Result<void>(const std::filesystem::path& source,
                                              const std::filesystem::path& target, const CopyProgress& progress)>;
    struct Deps {
        Host& host;
        AppState& state;
        const Paths& paths;
        // Restarts the server on the old directory after a failure; empty: no restart.
        ServerStarter startServer = {};
        // True while a recording is live or a system-audio capture runs.
        std::function<bool()> recordingBusy = {};
        // Empty: copy_dir_with_progress, leaving the shell's own entries out.
        Copier copy = {};
        // Answers why the program cannot start again in place (empty: it can).
        std::function<Result<void>()> restartCheck = {};
        // False: the worker runs inside migrate() (tests).
        bool threaded = true;
    };

    explicit Migrator(Deps deps);
    // Stops a running copy between two files and waits for the worker, so it never
    // outlives the host and state it works with.
    ~Migrator();
    Migrator(const Migrator&) = delete;
    Migrator& operator=(const Migrator&) = delete;

    // The body of migrate_data_dir: runs the checks, stops the server and starts the
    // worker. The error is the rejection text; nothing has changed then.
    Result<void> migrate(const std::string& newDir, const std::string& mode);

    void setServerStarter(ServerStarter start);
    void setRecordingBusy(std::function<bool()> busy);
    void setRestartCheck(std::function<Result<void>()> check);

    // Exit: stops a running copy between two files, waits for the worker and keeps it
    // from starting a server; later requests are refused.
    void shutdown();

    bool running() const { return busy_.load(); }

private:
    struct Job {
        std::filesystem::path oldDir;
        std::filesystem::path newDir;
        std::string mode;
        bool newDirExisted = false;
        bool oldIsAppDir = false;
    };
    std::optional<std::string> check(const std::string& newDir, const std::string& mode) const;
    void work(const Job& job);
    void fail(const Job& job, const std::string& text, bool removeCopy);

    Deps deps_;
    mutable std::mutex depsMutex_;  // startServer / recordingBusy may be set late
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> exiting_{false};
    std::thread worker_;
};

// migrate_data_dir.
void register_migrate_commands(CommandTable& table, Migrator& migrator);

}  // namespace tavrin
