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

const std::string kDb = std::string("SQLite format 3\0", 16) + "page data";
const std::string kNested = "新目录不能与当前目录相同或互相嵌套";
const std::string kNotEmpty = "目标目录必须为空:请选择一个新建的空文件夹,以免迁移失败时影响其中已有文件";

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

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
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) out[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(st)) out[rel] = read_bytes(it->path());
        else if (fs::is_directory(st)) out[rel] = "<dir>";
        else out[rel] = "<special>";
    }
    return out;
}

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
    std::atomic<int> kills{0};
    std::atomic<int> waits{0};
};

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
        d.threaded = false;
        d.startServer = [this](const fs::path& dir, const std::string& mode) -> Result<std::unique_ptr<ChildProcess>> {
            starts.push_back(dir.string() + "|" + mode);
            return std::unique_ptr<ChildProcess>(std::make_unique<FakeChild>(200, newServer));
        };
        return d;
    }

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
    ChildLog oldServer, newServer;
    std::vector<std::string> starts;
};

TEST_F(MigrateTest, ChecksRejectInOrderAndChangeNothing) {
    fs::create_directories(tmp / "full");
    write_bytes(tmp / "full" / "keep.txt", "mine");
    fs::create_directories(tmp / "emptydir");
    fs::create_directory_symlink(oldDir(), tmp / "link-to-old");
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
    d.recordingBusy = [&] { return recording; };
    Migrator migrator(std::move(d));
    auto r = migrator.migrate((tmp / "new").string(), "auto");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MIGRATE_BUSY: 录音进行中,请先结束录音");
    EXPECT_EQ(keptPid(), 100);
    EXPECT_FALSE(fs::exists(tmp / "new"));
    recording = false;
    EXPECT_TRUE(migrator.migrate((tmp / "new").string(), "auto"));
}

TEST_F(MigrateTest, ASecondMigrationIsRefusedWhileTheFirstRuns) {
    std::promise<void> entered, release;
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
    d.copy = [](const fs::path& from, const fs::path& to, const CopyProgress& progress) -> Result<void> {
        fs::create_directories(to);
        fs::copy_file(from / "a.bin", to / "a.bin");
        progress(4);
        return Error{"No space left on device"};
    };
    Migrator migrator(std::move(d));
    const fs::path target = tmp / "deep" / "new";
    ASSERT_TRUE(migrator.migrate(target.string(), "auto"));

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
    EXPECT_FALSE(fs::exists(appDir() / "prefs.json"));
    EXPECT_FALSE(migrator.running());
}

TEST_F(MigrateTest, ACopyThatDoesNotValidateIsRemoved) {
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
    fs::create_symlink("/etc/passwd", oldDir() / "outside-link");
    fs::create_directory_symlink("/etc", oldDir() / "dir-link");
    ASSERT_EQ(::mkfifo((oldDir() / "pipe").c_str(), 0600), 0);
    make_socket(oldDir() / "sock");
    ::chmod((oldDir() / "a.txt").c_str(), 0640);
    write_bytes(appDir() / "prefs.json", R"({"storage_mode":"local","zeta":1})");
    const auto before = snapshot(oldDir());

    Migrator migrator(deps());
    const fs::path target = tmp / "moved" / "data";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(migrator.migrate(target.string(), "auto"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // the FIFO never blocked

    const auto progress = events("migrate-progress");
    ASSERT_EQ(progress.size(), 3u);
    const std::uint64_t total = kDb.size() + 5 + 3000;
    std::uint64_t last = 0;
    for (const auto& p : progress) {
        EXPECT_EQ(p.payload.dump().substr(0, 10), "{\"copied\":");
        EXPECT_EQ(p.payload["total"], total);
        EXPECT_GT(p.payload["copied"].get<std::uint64_t>(), last);
        last = p.payload["copied"];
    }
    EXPECT_EQ(last, total);
    EXPECT_TRUE(events("migrate-error").empty());

    EXPECT_EQ(read_bytes(target / "tavrin.db"), kDb);
    EXPECT_EQ(read_bytes(target / "a.txt"), "hello");
    EXPECT_EQ(fs::status(target / "a.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(read_bytes(target / "rec" / "s1" / "0.webm"), std::string(3000, 'x'));
    for (const char* skipped : {"outside-link", "dir-link", "pipe", "sock"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(target / skipped))) << skipped;
    EXPECT_EQ(snapshot(oldDir()), before);

    EXPECT_EQ(read_bytes(appDir() / "prefs.json"),
              R"({"data_dir_override":")" + target.string() + R"(","migrate_pending":true,"storage_mode":"local","zeta":1})");
    EXPECT_EQ(host.restarts(), 1);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(keptPid(), 0);  // stopped, and stays stopped until the restart
    EXPECT_TRUE(migrator.running());
    EXPECT_EQ(migrator.migrate((tmp / "again").string(), "auto").error(), "MIGRATE_BUSY: 已有迁移正在进行");

    // The next start settles the move.
    FakeEnv env;
    TaskPool pool{1};
    CommandTable table{pool};
    AppState next;
    ShellContext ctx{next, host, pool, table, paths, env, "com.tavrin.test"};
    ASSERT_EQ(setup_data_dir(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(next), target);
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
        paths.appData.reset();
        Migrator migrator(deps());
        ASSERT_TRUE(migrator.migrate((tmp / "other").string(), "repoint"));
        ASSERT_EQ(events("migrate-error").size(), 1u);
        EXPECT_EQ(events("migrate-error")[0].payload, "app_data_dir: no data directory in this test");
    }
    {
        write_bytes(tmp / "plain-file", "x");
        paths.appData = tmp / "plain-file" / "app";
        Migrator migrator(deps());
        ASSERT_TRUE(migrator.migrate((tmp / "copy").string(), "auto"));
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

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto d = deps();
        int files = 0;
        d.copy = [&](const fs::path& from, const fs::path& to, const CopyProgress& progress) {
            return copy_dir_with_progress(from, to, [&](std::uint64_t n) {
                if (++files == 2) ::raise(SIGKILL);
                return progress(n);
            });
        };
        Migrator migrator(std::move(d));
        (void)migrator.migrate((tmp / "new").string(), "auto");
        ::_exit(3);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(snapshot(oldDir()), before);
    EXPECT_EQ(read_bytes(appDir() / "prefs.json"), prefsBefore);
    FakeEnv env;
    TaskPool pool{1};
    CommandTable table{pool};
    AppState next;
    ShellContext ctx{next, host, pool, table, paths, env, "com.tavrin.test"};
    ASSERT_EQ(setup_data_dir(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(next), oldDir());
    EXPECT_EQ(next.migrateResult.get(), std::nullopt);
}

TEST_F(MigrateTest, CommandDecodesItsArguments) {
    TaskPool pool{1};
    CommandTable table{pool};
    Migrator migrator(deps());
    register_migrate_commands(table, migrator);
    const auto call = [&](json args) {
        Answer got = Answer::fail("no answer");
        table.dispatch(Invocation{"migrate_data_dir", std::move(args), "main"}, [&](Answer a) { got = std::move(a); });
        return got;
    };
    EXPECT_EQ(call({{"newDir", "/x"}}).error, "invalid args `mode` for command `migrate_data_dir`: missing required key");
    EXPECT_EQ(call({{"newDir", 5}, {"mode", "auto"}}).error,
              "invalid args `newDir` for command `migrate_data_dir`: invalid type: found integer 5, expected a string");
    EXPECT_EQ(call({{"newDir", "/x"}, {"mode", "AUTO"}}).error, "invalid mode: AUTO");
    const Answer ok = call({{"newDir", (tmp / "n").string()}, {"mode", "auto"}});
    EXPECT_EQ(ok.kind, Answer::Kind::Json);
    EXPECT_EQ(ok.value, nullptr);
}

TEST(DirSize, CountsRegularFilesRecursivelyWithoutFollowingLinks) {
    TempDir tmp;
    write_bytes(tmp / "a", std::string(10, 'a'));
    write_bytes(tmp / "d" / "e" / "b", std::string(7, 'b'));
    fs::create_symlink(tmp / "a", tmp / "link");
    fs::create_directory_symlink(tmp / "d", tmp / "dlink");
    ASSERT_EQ(::mkfifo((tmp / "p").c_str(), 0600), 0);
    EXPECT_EQ(dir_size(tmp.path()), 17u);
    EXPECT_EQ(dir_size(tmp / "missing"), 0u);
}

}  // namespace
}  // namespace tavrin
