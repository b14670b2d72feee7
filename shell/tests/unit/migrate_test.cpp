/*
 * Tests moving the data directory, from the checks on the request to the next program start.
 * Migrator stops the server, copies the files, validates the copy, writes prefs and asks the host
 * to restart; when a step fails it emits migrate-error and starts the server again on the old
 * directory. Real files in a TempDir are used, while host, paths and server processes are fakes
 * that record calls. Several tests then run setup_data_dir or settle_interrupted_move, which read
 * what a finished or killed move left on disk. The CopyDir and DirSize tests call the file helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/migrate.h"
#include "shell/core/prefs.h"
#include "shell/core/shell_context.h"
#include "shell/core/task_pool.h"
#include "shell/tests/support/fake_env.h"
#include "shell/tests/support/fake_host.h"
#include "shell/tests/support/fake_paths.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeEnv;
using testing::FakeHost;
using testing::FakePaths;
using testing::TempDir;

// The explicit length 16 keeps the NUL that ends the header; without it the string would stop at
// 15 characters. With the 9 bytes of "page data" the file has 25 bytes, which the progress totals
// build on.
const std::string kDb = std::string("SQLite format 3\0", 16) + "page data";
const std::string kNested = "新目录不能与当前目录相同或互相嵌套";
const std::string kNotEmpty = "目标目录必须为空:请选择一个新建的空文件夹,以免迁移失败时影响其中已有文件";

// Creates missing parent folders and replaces existing content. The stream is a temporary, so the
// file is closed and flushed when the statement ends.
void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, so a comparison with expected content
// fails without an exception.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry under dir (links as "->target", others by content), for "nothing changed" checks.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), dir).string();
        // Looks at the entry itself rather than at a link's target. The type has to be known
        // before reading, because opening a FIFO for reading would block until a writer came.
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) out[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(st)) out[rel] = read_bytes(it->path());
        else if (fs::is_directory(st)) out[rel] = "<dir>";
        else out[rel] = "<special>";
    }
    return out;
}

// Leaves a socket file at p: bind creates the entry and close does not remove it. The path has to
// fit into sun_path with its NUL, so deep temporary directories fail the length check.
void make_socket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

struct ChildLog {
    // Atomic because a threaded Migrator may stop the child on its worker while the test thread
    // reads the counts.
    std::atomic<int> kills{0};
    std::atomic<int> waits{0};
};

// Stands in for a server process. The pid tells tests which one is kept: 100 is the server running
// before the move, 200 one started through deps().
class FakeChild : public ChildProcess {
public:
    FakeChild(int pid, ChildLog& log) : pid_(pid), log_(log) {}
    int pid() const override { return pid_; }
    void kill() override { ++log_.kills; }
    std::optional<ExitStatus> wait() override {
        ++log_.waits;
        return ExitStatus{std::nullopt, 9};
    }

private:
    int pid_;
    ChildLog& log_;
};

// Gives each test an old data directory with a valid database, a separate application-data
// directory and a running server with pid 100. Tests change the result of deps() before they build
// a Migrator from it.
class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths.appData = appDir();
        fs::create_directories(appDir());
        write_bytes(oldDir() / "tavrin.db", kDb);
        state.effectiveDataDir.set(oldDir());
        state.serverHandle.with([&](ServerHandle& h) { h.child = std::make_unique<FakeChild>(100, oldServer); });
    }

    fs::path appDir() const { return tmp / "app"; }
    fs::path oldDir() const { return tmp / "old"; }

    Migrator::Deps deps() {
        Migrator::Deps d{host, state, paths};
        // Without a worker thread migrate() returns after the whole move has ended, so tests can
        // check files and events right away.
        d.threaded = false;
        d.startServer = [this](const fs::path& dir, const std::string& mode) -> Result<std::unique_ptr<ChildProcess>> {
            // Records the directory and storage mode, for example "<old>|sqlite", so tests can see
            // where the server was started again.
            starts.push_back(dir.string() + "|" + mode);
            return std::unique_ptr<ChildProcess>(std::make_unique<FakeChild>(200, newServer));
        };
        return d;
    }

    // A migration to `target` in a child process that is killed (SIGKILL, as a power cut or a
    // kill -9 would end it) when the copy reaches its `killAtFile`-th file.
    void migrateKilledAtFile(const fs::path& target, int killAtFile) {
        // The child works on a copy of the parent's memory, so what it does to state, host and the
        // logs is not seen here. Files are the one thing both share, as with a real crash and
        // restart.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto d = deps();
            int files = 0;
            d.copy = [&](const fs::path& from, const fs::path& to, const CopyProgress& progress) {
                return copy_dir_with_progress(from, to, [&](std::uint64_t n) {
                    // Progress is reported after a file has been copied, so with killAtFile 3
                    // three files are already in the target when the process dies.
                    if (++files == killAtFile) ::raise(SIGKILL);
                    return progress(n);
                });
            };
            Migrator migrator(std::move(d));
            (void)migrator.migrate(target.string(), "auto");
            ::_exit(3);  // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // If the copy ended before reaching killAtFile, the child would leave through _exit(3) and
        // this check would fail, so the test can't go on with a finished move.
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    // Returns 0 when no server is kept, which no fake uses as its pid.
    int keptPid() {
        return state.serverHandle.with([](ServerHandle& h) { return h.child ? h.child->pid() : 0; });
    }

    std::vector<FakeHost::Emitted> events(const std::string& name) const {
        std::vector<FakeHost::Emitted> out;
        for (auto& e : host.emitted())
            if (e.event == name) out.push_back(e);
        return out;
    }

    TempDir tmp;
    FakePaths paths;
    AppState state;
    FakeHost host;
    // Destroyed before state, which may still hold a FakeChild that refers to them, so a FakeChild
    // must not touch its log while it is being destroyed.
    ChildLog oldServer, newServer;
    std::vector<std::string> starts;
};

// Covers the refusals made before the server is stopped: bad mode, empty or relative path,
// nesting, a folder in use and a repoint target without a database.
TEST_F(MigrateTest, ChecksRejectInOrderAndChangeNothing) {
    fs::create_directories(tmp / "full");
    write_bytes(tmp / "full" / "keep.txt", "mine");
    fs::create_directories(tmp / "emptydir");
    fs::create_directory_symlink(oldDir(), tmp / "link-to-old");
    // Resolves to the folder that holds the old directory, so the nesting check must follow links
    // as well as clean up "..": a comparison of the path texts would miss this case.
    fs::create_directory_symlink(tmp.path(), tmp / "link-to-parent");
    const std::string old = oldDir().string();
    const struct {
        std::string newDir;
        std::string mode;
        std::string error;
    } cases[] = {
        {(tmp / "new").string(), "Auto", "invalid mode: Auto"},
        {(tmp / "new").string(), "move", "invalid mode: move"},
        {"", "auto", "目标目录为空"},
        {"relative/dir", "auto", "新目录必须是绝对路径"},
        {old, "auto", kNested},
        {old + "/", "repoint", kNested},
        {old + "/sub", "auto", kNested},
        {tmp.path().string(), "auto", kNested},
        {(tmp / "x" / ".." / "old" / "sub").string(), "auto", kNested},
        {(tmp / "link-to-old" / "sub").string(), "auto", kNested},
        {(tmp / "link-to-parent").string(), "auto", kNested},
        {(tmp / "full").string(), "auto", kNotEmpty},
        {(tmp / "emptydir").string(), "repoint",
         "新目录校验失败:无法访问 " + (tmp / "emptydir" / "tavrin.db").string() + ": No such file or directory"},
    };
    // Taken once for the whole table, so a trace left by any case, such as a created target
    // folder, shows up after the loop.
    const auto before = snapshot(tmp.path());
    Migrator migrator(deps());
    for (const auto& c : cases) {
        auto r = migrator.migrate(c.newDir, c.mode);
        ASSERT_FALSE(r) << c.newDir << " " << c.mode;
        EXPECT_EQ(r.error(), c.error) << c.newDir << " " << c.mode;
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(oldServer.kills, 0);
    EXPECT_EQ(keptPid(), 100);
    EXPECT_TRUE(host.emitted().empty());
    EXPECT_EQ(host.restarts(), 0);
}

TEST_F(MigrateTest, RefusedWhileRecording) {
    auto d = deps();
    bool recording = true;
    // Asked anew on each migrate() call; the same Migrator accepts the move below once the flag is
    // false.
    d.recordingBusy = [&] { return recording; };
    Migrator migrator(std::move(d));
    auto r = migrator.migrate((tmp / "new").string(), "auto");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MIGRATE_BUSY: 录音进行中,请先结束录音");
    EXPECT_EQ(keptPid(), 100);
    EXPECT_FALSE(fs::exists(tmp / "new"));
    recording = false;
    // Also shows that the refused call did not leave the Migrator marked as running.
    EXPECT_TRUE(migrator.migrate((tmp / "new").string(), "auto"));
}

TEST_F(MigrateTest, ASecondMigrationIsRefusedWhileTheFirstRuns) {
    std::promise<void> entered, release;
    // These promises are declared before the Migrator because the copy on the worker uses them by
    // reference until the Migrator has been destroyed.
    auto released = release.get_future().share();
    auto d = deps();
    d.threaded = true;
    d.copy = [&](const fs::path&, const fs::path&, const CopyProgress&) -> Result<void> {
        entered.set_value();
        released.wait();
        return Error{"No space left on device"};
    };
    {
        Migrator migrator(std::move(d));
        ASSERT_TRUE(migrator.migrate((tmp / "new").string(), "auto"));
        // Waits until the first copy has really begun; otherwise the second call might be made
        // before the worker was busy.
        entered.get_future().wait();
        auto second = migrator.migrate((tmp / "other").string(), "auto");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "MIGRATE_BUSY: 已有迁移正在进行");
        release.set_value();
    }  // waits for the worker
    EXPECT_EQ(events("migrate-error").size(), 1u);
}

TEST_F(MigrateTest, AFailedCopyRemovesTheNewDirectoryAndRestartsTheServer) {
    write_bytes(oldDir() / "a.bin", "aaaa");
    const auto before = snapshot(oldDir());
    auto d = deps();
    // Writes one file and reports its 4 bytes before failing, so there is a partial copy to remove
    // and one progress event to count.
    d.copy = [](const fs::path& from, const fs::path& to, const CopyProgress& progress) -> Result<void> {
        fs::create_directories(to);
        fs::copy_file(from / "a.bin", to / "a.bin");
        progress(4);
        return Error{"No space left on device"};
    };
    Migrator migrator(std::move(d));
    const fs::path target = tmp / "deep" / "new";
    // True means the move was accepted, not that it worked. Later failures arrive as migrate-error
    // events.
    ASSERT_TRUE(migrator.migrate(target.string(), "auto"));

    // One kill and one wait: the old server must be stopped and reaped before the copy reads its
    // files.
    EXPECT_EQ(oldServer.kills, 1);
    EXPECT_EQ(oldServer.waits, 1);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(snapshot(oldDir()), before);
    EXPECT_EQ(starts, std::vector<std::string>{oldDir().string() + "|sqlite"});
    EXPECT_EQ(keptPid(), 200);
    const auto errors = events("migrate-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, "复制失败:No space left on device");
    EXPECT_EQ(events("migrate-progress").size(), 1u);
    EXPECT_EQ(host.restarts(), 0);
    // Prefs are written after a good copy, so a failed one leaves no file that could point the
    // next start at the target.
    EXPECT_FALSE(fs::exists(appDir() / "prefs.json"));
    EXPECT_FALSE(migrator.running());
}

TEST_F(MigrateTest, ACopyThatDoesNotValidateIsRemoved) {
    // Without a database the copy itself succeeds, and the later validation of the target is what
    // fails.
    fs::remove(oldDir() / "tavrin.db");
    write_bytes(oldDir() / "notes.txt", "n");
    Migrator migrator(deps());
    ASSERT_TRUE(migrator.migrate((tmp / "new").string(), "auto"));
    EXPECT_FALSE(fs::exists(tmp / "new"));
    const auto errors = events("migrate-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload,
              "复制后校验失败:无法访问 " + (tmp / "new" / "tavrin.db").string() + ": No such file or directory");
    EXPECT_EQ(keptPid(), 200);
    EXPECT_TRUE(fs::exists(oldDir() / "notes.txt"));
}

TEST_F(MigrateTest, AutoMoveCopiesReportsProgressWritesPrefsAndRestarts) {
    write_bytes(oldDir() / "a.txt", "hello");
    write_bytes(oldDir() / "rec" / "s1" / "0.webm", std::string(3000, 'x'));
    // Links, the FIFO and the socket must be skipped. Following the links would pull files from
    // outside into the copy, and opening the FIFO would hang, which the time limit below would
    // reveal.
    fs::create_symlink("/etc/passwd", oldDir() / "outside-link");
    fs::create_directory_symlink("/etc", oldDir() / "dir-link");
    ASSERT_EQ(::mkfifo((oldDir() / "pipe").c_str(), 0600), 0);
    make_socket(oldDir() / "sock");
    ::chmod((oldDir() / "a.txt").c_str(), 0640);
    // Both keys have to survive the update, including zeta.
    write_bytes(appDir() / "prefs.json", R"({"storage_mode":"local","zeta":1})");
    const auto before = snapshot(oldDir());

    Migrator migrator(deps());
    const fs::path target = tmp / "moved" / "data";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(migrator.migrate(target.string(), "auto"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // the FIFO never blocked

    const auto progress = events("migrate-progress");
    ASSERT_EQ(progress.size(), 3u);
    // 25 bytes of database, 5 of "hello" and 3000 of recording make 3030; the skipped entries add
    // nothing to the total.
    const std::uint64_t total = kDb.size() + 5 + 3000;
    std::uint64_t last = 0;
    for (const auto& p : progress) {
        EXPECT_EQ(p.payload.dump().substr(0, 10), "{\"copied\":");
        EXPECT_EQ(p.payload["total"], total);
        // copied is a running sum, so it grows with each of the three files and ends at the total.
        EXPECT_GT(p.payload["copied"].get<std::uint64_t>(), last);
        last = p.payload["copied"];
    }
    EXPECT_EQ(last, total);
    EXPECT_TRUE(events("migrate-error").empty());

    EXPECT_EQ(read_bytes(target / "tavrin.db"), kDb);
    EXPECT_EQ(read_bytes(target / "a.txt"), "hello");
    EXPECT_EQ(fs::status(target / "a.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(read_bytes(target / "rec" / "s1" / "0.webm"), std::string(3000, 'x'));
    // symlink_status also sees a link whose target is missing, so a copied link could not pass as
    // absent.
    for (const char* skipped : {"outside-link", "dir-link", "pipe", "sock"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(target / skipped))) << skipped;
    EXPECT_EQ(snapshot(oldDir()), before);

    // Compares bytes rather than parsed JSON, which also fixes the compact form and the sorted key
    // order.
    EXPECT_EQ(read_bytes(appDir() / "prefs.json"),
              R"({"data_dir_override":")" + target.string() + R"(","migrate_pending":true,"storage_mode":"local","zeta":1})");
    EXPECT_EQ(host.restarts(), 1);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(keptPid(), 0);  // stopped, and stays stopped until the restart
    // A successful move stays marked as running until the restart, so nothing can start a second
    // one against a stopped server.
    EXPECT_TRUE(migrator.running());
    EXPECT_EQ(migrator.migrate((tmp / "again").string(), "auto").error(), "MIGRATE_BUSY: 已有迁移正在进行");

    // The next start settles the move.
    FakeEnv env;
    TaskPool pool{1};
    CommandTable table{pool};
    // A fresh AppState plays the restarted program: what it knows about the move has to come from
    // prefs and the other files on disk.
    AppState next;
    ShellContext ctx{next, host, pool, table, paths, env, "com.tavrin.test"};
    ASSERT_EQ(setup_data_dir(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(next), target);
    // The start turns migrate_pending into a result once it has found the chosen directory usable.
    EXPECT_EQ(next.migrateResult.get(), "success");
}

TEST_F(MigrateTest, RepointSwitchesWithoutCopying) {
    write_bytes(tmp / "other" / "tavrin.db", kDb);
    bool copied = false;
    auto d = deps();
    d.copy = [&](const fs::path&, const fs::path&, const CopyProgress&) -> Result<void> {
        copied = true;
        return {};
    };
    Migrator migrator(std::move(d));
    // A repoint target must already hold tavrin.db; it is neither emptied nor filled, and no
    // progress is reported.
    ASSERT_TRUE(migrator.migrate((tmp / "other").string(), "repoint"));
    EXPECT_FALSE(copied);
    EXPECT_TRUE(host.emitted().empty());
    EXPECT_EQ(json::parse(read_bytes(appDir() / "prefs.json")),
              (json{{"data_dir_override", (tmp / "other").string()}, {"migrate_pending", true}}));
    EXPECT_EQ(host.restarts(), 1);
}

TEST_F(MigrateTest, PrefsFailuresLeaveTheCopyAndRestartTheServer) {
    write_bytes(tmp / "other" / "tavrin.db", kDb);
    {
        // No application-data directory means there is no place for prefs, so the switch fails
        // although the target is valid.
        paths.appData.reset();
        Migrator migrator(deps());
        ASSERT_TRUE(migrator.migrate((tmp / "other").string(), "repoint"));
        ASSERT_EQ(events("migrate-error").size(), 1u);
        EXPECT_EQ(events("migrate-error")[0].payload, "app_data_dir: no data directory in this test");
    }
    {
        write_bytes(tmp / "plain-file", "x");
        // The parent of this path is a regular file, so the folder for prefs can't be created. The
        // copy has already been validated by then.
        paths.appData = tmp / "plain-file" / "app";
        Migrator migrator(deps());
        ASSERT_TRUE(migrator.migrate((tmp / "copy").string(), "auto"));
        // The host keeps events from the block above, so this failure is the second one.
        ASSERT_EQ(events("migrate-error").size(), 2u);
        EXPECT_EQ(events("migrate-error")[1].payload, "写 prefs 失败:Not a directory");
        EXPECT_EQ(read_bytes(tmp / "copy" / "tavrin.db"), kDb);  // left in place
    }
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(keptPid(), 200);
    EXPECT_EQ(host.restarts(), 0);
}

TEST_F(MigrateTest, AMigrationKilledHalfWayLeavesTheOldDirectoryInCharge) {
    write_bytes(appDir() / "prefs.json", json{{"data_dir_override", oldDir().string()}}.dump());
    for (int i = 0; i < 5; ++i) write_bytes(oldDir() / ("f" + std::to_string(i)), std::string(1000, 'a' + i));
    const auto before = snapshot(oldDir());
    const auto prefsBefore = read_bytes(appDir() / "prefs.json");

    // An ASSERT in the helper returns from the helper alone; this wrapper ends the test too,
    // instead of letting it check a move that was not killed.
    ASSERT_NO_FATAL_FAILURE(migrateKilledAtFile(tmp / "new", 2));

    EXPECT_EQ(snapshot(oldDir()), before);
    EXPECT_EQ(read_bytes(appDir() / "prefs.json"), prefsBefore);
    FakeEnv env;
    TaskPool pool{1};
    CommandTable table{pool};
    AppState next;
    ShellContext ctx{next, host, pool, table, paths, env, "com.tavrin.test"};
    ASSERT_EQ(setup_data_dir(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(next), oldDir());
    // The kill came before prefs were written, so there is no pending move to report as success or
    // failure.
    EXPECT_EQ(next.migrateResult.get(), std::nullopt);
}

// A move killed half way through its copy, then the next start: the partial copy goes
// (only what the copy wrote), and the same folder can be chosen again.
TEST_F(MigrateTest, TheNextStartClearsThePartialCopyOfAKilledMove) {
    // With the database there are 6 files. A kill at the third leaves at least two files of sub in
    // the target, whatever order the directory is read in.
    for (int i = 0; i < 5; ++i) write_bytes(oldDir() / "sub" / ("f" + std::to_string(i)), std::string(1000, 'a' + i));
    struct Case {
        const char* name;
        bool targetExisted;      // the user chose an existing empty folder
        bool userAddsFile;       // someone put a file of their own into it after the kill
    };
    for (const Case c : {Case{"new folder", false, false}, Case{"existing empty folder", true, false},
                         Case{"file added later", false, true}}) {
        SCOPED_TRACE(c.name);
        // Prefs name the old directory, which tells the start that the interrupted move never took
        // effect.
        write_bytes(appDir() / "prefs.json", json{{"data_dir_override", oldDir().string()}}.dump());
        const fs::path target = tmp / "targets" / c.name;
        if (c.targetExisted) fs::create_directories(target);
        ASSERT_NO_FATAL_FAILURE(migrateKilledAtFile(target, 3));
        ASSERT_FALSE(dir_is_empty(target)) << "the kill left a partial copy";
        // Placed in a folder the copy made, so the cleanup can't simply delete whole folders.
        if (c.userAddsFile) write_bytes(target / "sub" / "mine.txt", "not from the copy");

        FakeEnv env;
        TaskPool pool{1};
        CommandTable table{pool};
        AppState next;
        std::ostringstream out, err;
        ShellContext ctx{next, host, pool, table, paths, env, "com.tavrin.test", out, err};
        ASSERT_EQ(setup_data_dir(ctx), std::nullopt);
        EXPECT_EQ(effective_data_dir(next), oldDir());
        EXPECT_FALSE(fs::exists(appDir() / kMoveMarkerFile));
        EXPECT_EQ(out.str(), "[tavrin-desktop] removed the partial copy of an interrupted move from " +
                                 target.string() + "\n");
        if (c.userAddsFile) {
            // Only the copy's files went; the user's file and the folders leading to it stay.
            EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{{"sub", "<dir>"},
                                                                            {"sub/mine.txt", "not from the copy"}}));
        } else {
            // The target folder goes only if the move created it; an empty folder the user had
            // chosen stays.
            EXPECT_EQ(fs::exists(target), c.targetExisted);
            // Holds for a removed target as well: a missing directory counts as empty.
            EXPECT_TRUE(dir_is_empty(target));
            // A retry into the same folder is accepted and completes.
            Migrator again(deps());
            ASSERT_TRUE(again.migrate(target.string(), "auto"));
            // f4 was filled with 'a' + 4, which is 'e'.
            EXPECT_EQ(read_bytes(target / "sub" / "f4"), std::string(1000, 'e'));
            state.effectiveDataDir.set(oldDir());
            // The retry succeeded and made prefs name the target, so they are set back to the old
            // directory before the next start.
            write_bytes(appDir() / "prefs.json", json{{"data_dir_override", oldDir().string()}}.dump());
        }
        // A second start finds nothing more to do.
        std::ostringstream out2, err2;
        AppState later;
        ShellContext ctx2{later, host, pool, table, paths, env, "com.tavrin.test", out2, err2};
        ASSERT_EQ(setup_data_dir(ctx2), std::nullopt);
        // The marker is gone after the first start, so the second one removes nothing and prints
        // nothing, even with the user's file still in the target.
        EXPECT_EQ(out2.str(), "");
    }
}

// Calls settle_interrupted_move with hand-written markers. The second argument is the data
// directory in use, which decides whether the marker's target is a leftover or the live data.
TEST(SettleInterruptedMove, MarkerCases) {
    TempDir tmp;
    const fs::path app = tmp / "app", source = tmp / "src", target = tmp / "dst";
    const auto marker = [&](const json& j) { write_bytes(app / kMoveMarkerFile, j.dump()); };
    const auto reset = [&] {
        fs::remove_all(target);
        write_bytes(source / "tavrin.db", kDb);
        write_bytes(target / "tavrin.db", kDb);
    };
    const json valid = {{"source", source.string()}, {"target", target.string()}, {"targetExisted", false}};

    // The move got as far as prefs: the copy is the data directory now and stays.
    reset();
    marker(valid);
    // The target is itself the directory in use, so only the marker is removed.
    EXPECT_EQ(settle_interrupted_move(app, target), std::nullopt);
    EXPECT_EQ(read_bytes(target / "tavrin.db"), kDb);
    EXPECT_FALSE(fs::exists(app / kMoveMarkerFile));

    // A damaged marker, or one that names a target inside its source, removes nothing.
    for (const json& bad : {json("not an object"), json{{"source", source.string()}},
                            json{{"source", source.string()}, {"target", (source / "in").string()}, {"targetExisted", false}},
                            json{{"source", source.string()}, {"target", "relative"}, {"targetExisted", false}}}) {
        reset();
        marker(bad);
        // The directory in use is the source here, so a valid marker would have the copy deleted.
        // These must not, yet the marker itself still goes, so the next start does not meet it
        // again.
        EXPECT_EQ(settle_interrupted_move(app, source), std::nullopt) << bad.dump();
        EXPECT_EQ(read_bytes(target / "tavrin.db"), kDb) << bad.dump();
        EXPECT_EQ(read_bytes(source / "tavrin.db"), kDb) << bad.dump();
        EXPECT_FALSE(fs::exists(app / kMoveMarkerFile));
    }

    // A file of another kind than its counterpart is not the copy's.
    reset();
    fs::remove(target / "tavrin.db");
    // The source has a file of this name and the target a directory, so it can't have come from
    // the copy. The move is settled, but the directory stays.
    fs::create_directories(target / "tavrin.db");
    marker(valid);
    EXPECT_NE(settle_interrupted_move(app, source), std::nullopt);
    EXPECT_TRUE(fs::is_directory(target / "tavrin.db"));
    // No marker: nothing to do.
    EXPECT_EQ(settle_interrupted_move(app, source), std::nullopt);
}

TEST_F(MigrateTest, MovingTheApplicationDataDirectoryLeavesTheShellsOwnFilesBehind) {
    // The default data directory is the application-data directory: the web view's
    // profile, prefs and the key live beside the data.
    state.effectiveDataDir.set(appDir());
    write_bytes(appDir() / "tavrin.db", kDb);
    write_bytes(appDir() / "recordings" / "s1" / "0.part", "chunk");
    write_bytes(appDir() / "webview" / "Local Storage" / "leveldb" / "000003.log", "sign-in token");
    write_bytes(appDir() / "webview" / "Cookies", "cookies");
    write_bytes(appDir() / "prefs.json", "{}");
    write_bytes(appDir() / "secrets.json", "{\"encryption_key\":\"k\"}");
    // A set-aside secrets file with a suffix stays behind just as secrets.json does, so the match
    // goes by more than the exact name.
    write_bytes(appDir() / "secrets.json.invalid-1700000000000", "old");
    // The names are excluded at the top level alone; deeper down, webview is ordinary data and
    // must be copied.
    write_bytes(appDir() / "notes" / "webview", "a data file that only shares the name");
    Migrator migrator(deps());
    const fs::path target = tmp / "chosen";
    ASSERT_TRUE(migrator.migrate(target.string(), "auto"));
    EXPECT_TRUE(events("migrate-error").empty());
    EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{
                                    {"tavrin.db", kDb},
                                    {"recordings", "<dir>"},
                                    {"recordings/s1", "<dir>"},
                                    {"recordings/s1/0.part", "chunk"},
                                    {"notes", "<dir>"},
                                    {"notes/webview", "a data file that only shares the name"},
                                }));
    const auto progress = events("migrate-progress");
    ASSERT_FALSE(progress.empty());
    // 25 + 5 + 37 = 67 bytes. Files left behind must be missing from the total too, or progress
    // would stop short of it.
    const std::uint64_t total = kDb.size() + 5 + std::string("a data file that only shares the name").size();
    EXPECT_EQ(progress.back().payload, (json{{"copied", total}, {"total", total}}));
    EXPECT_EQ(read_bytes(appDir() / "webview" / "Cookies"), "cookies");
    EXPECT_EQ(host.restarts(), 1);

    // Any other data directory is copied whole, a folder named webview included.
    write_bytes(oldDir() / "webview" / "x", "data");
    state.effectiveDataDir.set(oldDir());
    // A new Migrator is needed because the first one stays marked as running after its success.
    Migrator second(deps());
    fs::remove(appDir() / kMoveMarkerFile);
    ASSERT_TRUE(second.migrate((tmp / "second").string(), "auto"));
    EXPECT_EQ(read_bytes(tmp / "second" / "webview" / "x"), "data");
}

// Changes the source in the middle of a copy. A file or folder that has vanished since it was
// listed must be skipped rather than end the copy with an error.
TEST(CopyDir, EntriesThatComeAndGoDuringTheCopyDoNotFailIt) {
    TempDir tmp;
    const fs::path source = tmp / "src";
    for (int i = 0; i < 40; ++i) write_bytes(source / "churn" / ("f" + std::to_string(i)), "v");
    for (int i = 0; i < 5; ++i) write_bytes(source / "gone" / ("g" + std::to_string(i)), "v");
    write_bytes(source / "stay" / "kept", "kept");
    write_bytes(source / "tavrin.db", kDb);
    int calls = 0;
    // After the first copied file, everything under churn that was not copied yet is
    // deleted, new files appear there and the whole of gone disappears.
    auto result = copy_dir_with_progress(source, tmp / "dst", [&](std::uint64_t) {
        if (++calls == 1) {
            for (int i = 0; i < 40; ++i) {
                const auto name = "f" + std::to_string(i);
                // Deletes just the files that have no copy yet, so the copier meets names it may
                // have listed already but can no longer open. How many there are depends on the
                // directory order.
                if (!fs::exists(tmp / "dst" / "churn" / name)) fs::remove(source / "churn" / name);
            }
            for (int i = 0; i < 40; ++i) write_bytes(source / "churn" / ("new" + std::to_string(i)), "n");
            fs::remove_all(source / "gone");
        }
        return true;
    });
    ASSERT_TRUE(result) << result.error();
    // Only entries that nobody touched are checked; what became of churn and gone depends on
    // timing and order.
    EXPECT_EQ(read_bytes(tmp / "dst" / "stay" / "kept"), "kept");
    EXPECT_EQ(read_bytes(tmp / "dst" / "tavrin.db"), kDb);
}

TEST(CopyDir, AStopIsHonouredInsideALargeFile) {
    TempDir tmp;
    // 256 MiB, sparse: cheap to make, read as zeros.
    write_bytes(tmp / "src" / "tavrin.db", "");
    // Growing the file by resize makes 2^28 bytes without writing them, four pieces of 64 MiB for
    // the copier.
    fs::resize_file(tmp / "src" / "tavrin.db", std::uint64_t{1} << 28);
    struct Case {
        int allowed;  // how many times going on is allowed
        bool done;
    };
    for (const Case c : {Case{0, false}, Case{2, false}, Case{1000, true}}) {
        int asked = 0;
        fs::remove_all(tmp / "dst");
        // The two empty arguments leave out the optional ones; the last callback is asked after
        // each 64 MiB whether to go on.
        auto r = copy_dir_with_progress(tmp / "src", tmp / "dst", {}, {}, [&] { return asked++ < c.allowed; });
        EXPECT_EQ(r.ok(), c.done) << c.allowed;
        if (c.done) {
            EXPECT_EQ(fs::file_size(tmp / "dst" / "tavrin.db"), std::uint64_t{1} << 28);
            EXPECT_EQ(asked, 4) << "once after every 64 MiB";
        } else {
            EXPECT_EQ(r.error(), "迁移已取消");
            // With allowed 2 the answers are yes, yes, no: three questions, and three pieces
            // written, 3 * 64 = 192 MiB. The helper leaves the cut file in place; removing it is
            // up to its caller.
            EXPECT_EQ(asked, c.allowed + 1);
            EXPECT_EQ(fs::file_size(tmp / "dst" / "tavrin.db"), std::uint64_t(c.allowed + 1) << 26);
        }
    }
}

TEST_F(MigrateTest, ExitDuringTheCopyStartsNoServerAndRefusesNewMoves) {
    std::promise<void> entered;
    auto d = deps();
    d.threaded = true;
    // Loops until progress returns false, which is how shutdown reaches a copy in progress. If it
    // kept returning true, the test would hang.
    d.copy = [&](const fs::path&, const fs::path& to, const CopyProgress& progress) -> Result<void> {
        fs::create_directories(to);
        entered.set_value();
        while (progress(1)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Error{"迁移已取消"};
    };
    Migrator migrator(std::move(d));
    ASSERT_TRUE(migrator.migrate((tmp / "new").string(), "auto"));
    // Shutdown has to hit a running copy, so the test waits for the worker to enter it first.
    entered.get_future().wait();
    // Returns after the worker has finished, so the checks below need no further waiting.
    migrator.shutdown();
    EXPECT_TRUE(starts.empty()) << "a server started now would outlive the program";
    EXPECT_EQ(keptPid(), 0);
    EXPECT_EQ(host.restarts(), 0);
    EXPECT_FALSE(fs::exists(tmp / "new"));
    // Refused with a text of its own, so after shutdown the reason is the exit and not a busy
    // Migrator.
    EXPECT_EQ(migrator.migrate((tmp / "other").string(), "auto").error(), "程序正在退出");
}

TEST_F(MigrateTest, WhenTheProgramCannotStartAgainTheOldDirectoryStaysInCharge) {
    write_bytes(oldDir() / "a.txt", "a");
    write_bytes(appDir() / "prefs.json", R"({"storage_mode":"local"})");
    auto d = deps();
    // Stands for a program file that can't be found, so a restart would end the program without
    // bringing it back.
    d.restartCheck = []() -> Result<void> { return Error{"No such file or directory"}; };
    Migrator migrator(std::move(d));
    ASSERT_TRUE(migrator.migrate((tmp / "new").string(), "auto"));
    const auto errors = events("migrate-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, "重启失败:No such file or directory");
    EXPECT_EQ(host.restarts(), 0);
    EXPECT_EQ(starts, std::vector<std::string>{oldDir().string() + "|sqlite"});
    EXPECT_EQ(keptPid(), 200);
    // Byte for byte as before the move: no override and no pending flag may remain, or a later
    // manual start would look for the removed copy.
    EXPECT_EQ(read_bytes(appDir() / "prefs.json"), R"({"storage_mode":"local"})");
    EXPECT_FALSE(fs::exists(tmp / "new"));
    EXPECT_FALSE(migrator.running());
}

TEST_F(MigrateTest, CommandDecodesItsArguments) {
    TaskPool pool{1};
    CommandTable table{pool};
    Migrator migrator(deps());
    register_migrate_commands(table, migrator);
    const auto call = [&](json args) {
        Answer got = Answer::fail("no answer");
        // The third value is the window label. The callback writes to a local, so the answer must
        // come before dispatch returns.
        table.dispatch(Invocation{"migrate_data_dir", std::move(args), "main"}, [&](Answer a) { got = std::move(a); });
        return got;
    };
    EXPECT_EQ(call({{"newDir", "/x"}}).error, "invalid args `mode` for command `migrate_data_dir`: missing required key");
    EXPECT_EQ(call({{"newDir", 5}, {"mode", "auto"}}).error,
              "invalid args `newDir` for command `migrate_data_dir`: invalid type: found integer 5, expected a string");
    // Decoding accepts any string as the mode; this text comes from Migrator, which compares it
    // exactly.
    EXPECT_EQ(call({{"newDir", "/x"}, {"mode", "AUTO"}}).error, "invalid mode: AUTO");
    const Answer ok = call({{"newDir", (tmp / "n").string()}, {"mode", "auto"}});
    EXPECT_EQ(ok.kind, Answer::Kind::Json);
    // The answer is null once the move is accepted; later progress and errors go out as events.
    EXPECT_EQ(ok.value, nullptr);
}

TEST(DirSize, CountsRegularFilesRecursivelyWithoutFollowingLinks) {
    TempDir tmp;
    write_bytes(tmp / "a", std::string(10, 'a'));
    write_bytes(tmp / "d" / "e" / "b", std::string(7, 'b'));
    fs::create_symlink(tmp / "a", tmp / "link");
    fs::create_directory_symlink(tmp / "d", tmp / "dlink");
    ASSERT_EQ(::mkfifo((tmp / "p").c_str(), 0600), 0);
    // 10 + 7 = 17. Following the links would count both files again and give 34; the FIFO has no
    // size to add.
    EXPECT_EQ(dir_size(tmp.path()), 17u);
    // A missing directory counts as 0 rather than as an error.
    EXPECT_EQ(dir_size(tmp / "missing"), 0u);
}

}  // namespace
}  // namespace tavrin
