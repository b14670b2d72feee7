// The local server supervisor with /bin/sh scripts standing in for the runtime and
// the server. Runs inside a private network namespace (ports 38080..38099 are free).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/setup.h"
#include "shell/core/shell_context.h"
#include "shell/core/sidecar.h"
#include "shell/core/task_pool.h"
#include "shell/platform/posix/spawn_posix.h"
#include "shell/tests/support/fake_env.h"
#include "shell/tests/support/fake_host.h"
#include "shell/tests/support/fake_paths.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeEnv;
using testing::FakeHost;
using testing::FakePaths;
using testing::TempDir;

// Stands in for the runtime: records its arguments and environment (as the kernel
// handed them over, in order) and runs the last argument as a shell script in its
// own process, so the script's pid is the child's pid.
const char* const kFakeNode = R"(#!/bin/sh
printf '%s\n' "$@" > "$TAVRIN_DATA_DIR/argv.txt"
tr '\0' '\n' < /proc/$$/environ > "$TAVRIN_DATA_DIR/env.txt"
for last; do :; done
exec /bin/sh "$last"
)";

// A missing file reads as an empty string, so callers that need content check for it themselves.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline does not add an empty last entry: "a\nb\n" gives two lines. Empty lines in
// between are kept.
std::vector<std::string> read_lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_text(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void write_executable(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Running and not a zombie.
bool alive(int pid) {
    // The stat line looks like "42 (sh) Z 1 ...", and the name may itself hold spaces or
    // parentheses. So the last ')' is searched, here at index 6, and the state letter is two
    // further on, at 8. No file means that the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return false;
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

// Sleeps between checks, since the supervisor's work happens on other threads and there is no
// event loop to turn. One last check after the deadline catches a change during the final sleep.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// A listener on 127.0.0.1:port for as long as it lives.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) {
        // Close-on-exec keeps a spawned server from inheriting this socket, which would hold the
        // port beyond this object's life.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The chain stops at the first step that fails, so ok() is false when the port was already
        // taken. Connections are not accepted; listening is enough to make the port busy.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// One supervisor world: resources, data directories, fake host, shared state.
struct Rig {
    // Declared first and so destroyed last: the directory is still there while the other members
    // go. ctx refers to most of the members above it and has to stay below them.
    TempDir tmp;
    FakeEnv env;
    FakePaths paths;
    AppState state;
    FakeHost host;
    TaskPool pool{1};
    CommandTable table{pool};
    std::ostringstream out, err;
    ShellContext ctx{state, host, pool, table, paths, env, "com.tavrin.test", out, err};
    SidecarOptions options;
    std::vector<std::unique_ptr<ChildProcess>> children;

    Rig() {
        paths.appData = tmp / "app";
        paths.resources = tmp / "res";
        fs::create_directories(dataDir());
        // This is the bundled runtime's place. Tests that want it missing remove the file again.
        write_executable(tmp / "res" / "node" / "node", kFakeNode);
        const char* path = std::getenv("PATH");
        // Stands in for the test's real environment. PATH is needed because the scripts call tools
        // such as tr and sleep, and TAVRIN_PORT=1 is planted to show that an inherited value gives
        // way to the chosen port.
        options.inheritedEnv = std::vector<std::string>{std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                                        "KEEP=me", "TAVRIN_PORT=1"};
        options.startTimeout = 10s;
    }

    // Stops every child and waits until relays and watchdogs are gone, so nothing
    // writes into this rig afterwards.
    ~Rig() {
        // Ends a child that was handed to the shared state; those kept by run() are in the list
        // below.
        stop_sidecar(state);
        for (auto& c : children) {
            // stopAll() leaves its children in the list, so kill and wait have to accept a child
            // that has already ended.
            c->kill();
            c->wait();
        }
        EXPECT_TRUE(wait_for_sidecar_threads(10s));
    }

    fs::path dataDir() const { return tmp / "data"; }
    // The name ends in .js but the content is a shell script, since the fake runtime passes it to
    // /bin/sh.
    void server(const std::string& script) { write_executable(tmp / "res" / "server" / "tavrin-server.js", script); }

    // Leaves the child with the caller, for tests that expect a failure or hand the child to the
    // shared state.
    Result<SidecarStart> start() { return start_sidecar(ctx, dataDir(), "sqlite", options); }

    // Starts and keeps the child here; answers its pid and port.
    std::pair<int, std::uint16_t> run() {
        auto started = start();
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
        // A failed start has been recorded as a test failure above; the pair -1 and 0 merely lets
        // the caller go on.
        if (!started) return {-1, 0};
        // Pid and port are read before the next line moves the child out of the result.
        const std::pair<int, std::uint16_t> r{started.value().child->pid(), started.value().port};
        children.push_back(std::move(started.value().child));
        return r;
    }

    // Call this before reading out or err as finished text: once the threads are gone, no relay
    // still writes to those streams.
    void stopAll() {
        for (auto& c : children) {
            c->kill();
            c->wait();
        }
        ASSERT_TRUE(wait_for_sidecar_threads(10s));
    }

    int readyEvents() const {
        int n = 0;
        for (const auto& e : const_cast<FakeHost&>(host).emitted()) n += e.event == "server-ready";
        return n;
    }
    // Empty when nothing has been set under the sidecar key, which lets a waiting test poll this
    // without special care.
    std::string sidecarState() const {
        const auto states = const_cast<FakeHost&>(host).pageStates();
        const auto it = states.find(std::string(kSidecarStateKey));
        return it == states.end() ? std::string() : it->second;
    }
    std::vector<std::string> childEnv() const { return read_lines_of(dataDir() / "env.txt"); }
};

const std::string kEarlyExit = sidecar_failed_script("内置服务器进程已提前退出");
// The sentence names 45 seconds whatever startTimeout is, so tests that cut the limit to 100 or
// 200 ms still expect this text.
const std::string kNotConfirmed = sidecar_failed_script("内置服务器 45 秒内未确认启动成功");

TEST(Sidecar, ChildSeesItsArgumentsAndEnvironmentInOrder) {
    // Unset, "true" and "1": the flag is added for exactly "1", and "true" counts as not set.
    for (const std::optional<std::string>& jitless : {std::optional<std::string>{}, std::optional<std::string>{"true"},
                                                     std::optional<std::string>{"1"}}) {
        Rig rig;
        if (jitless) rig.env.set("TAVRIN_NODE_JITLESS", *jitless);
        rig.server("echo \"[server] listening on http://127.0.0.1:$TAVRIN_PORT\"\nexec sleep 30\n");
        const auto [pid, port] = rig.run();
        // The fake runtime writes argv.txt and env.txt before it runs the server script, so once
        // the announcement is seen both files are complete.
        ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
        EXPECT_EQ(port, kFirstServerPort);

        const std::string script = (rig.tmp / "res" / "server" / "tavrin-server.js").string();
        const auto argv = read_lines_of(rig.dataDir() / "argv.txt");
        if (jitless == "1")
            EXPECT_EQ(argv, (std::vector<std::string>{"--jitless", script}));
        else
            EXPECT_EQ(argv, (std::vector<std::string>{script})) << jitless.value_or("<unset>");

        // The file starts with {"encryption_key":" which is 19 characters long, so the 64
        // characters of the key begin at index 19.
        const std::string key = read_text(rig.tmp / "app" / "secrets.json").substr(19, 64);
        const auto env = rig.childEnv();
        // Two inherited variables, PATH and KEEP, plus nine of the supervisor's own. The inherited
        // TAVRIN_PORT=1 must be gone, or there would be twelve.
        ASSERT_EQ(env.size(), 2u + 9u);
        EXPECT_EQ(env[1], "KEEP=me");
        // The supervisor's variables follow the inherited ones, so the last nine entries can be
        // compared as a block, order included.
        const std::vector<std::string> ours(env.end() - 9, env.end());
        EXPECT_EQ(ours, (std::vector<std::string>{
                            "TAVRIN_PORT=38080",
                            "TAVRIN_DATA_DIR=" + rig.dataDir().string(),
                            "TAVRIN_DESKTOP_MODE=1",
                            "TAVRIN_DEPLOYMENT_MODE=local",
                            "TAVRIN_FFMPEG_PATH=" + (rig.tmp / "res" / "ffmpeg" / "ffmpeg").string(),
                            "TAVRIN_STORAGE_MODE=sqlite",
                            "TAVRIN_DEPLOY=desktop-linux",
                            "ENCRYPTION_KEY=" + key,
                            "TAVRIN_PARENT_PID=" + std::to_string(::getpid()),
                        }));
        // The key reaches the child only: not this process's environment, not the log.
        EXPECT_EQ(std::getenv("ENCRYPTION_KEY"), nullptr);
        // In contrast to the key, this path is also set in the environment of the process that
        // starts the server.
        EXPECT_EQ(std::getenv("TAVRIN_FFMPEG_PATH"), (rig.tmp / "res" / "ffmpeg" / "ffmpeg").string());
        rig.stopAll();
        EXPECT_EQ(rig.out.str().find(key), std::string::npos);
        EXPECT_EQ(rig.err.str().find(key), std::string::npos);
    }
}

TEST(Sidecar, LogsItsSettingsAndRelaysBothStreams) {
    Rig rig;
    // Covers a carriage return that is cut off and a last line without a newline. The closing >&-
    // shuts stdout while the process lives on, so the relay meets the end of the stream and still
    // has to pass on what it holds.
    rig.server("echo hello\necho 'oops' >&2\nprintf 'crlf line\\r\\n'\necho 'listening on 127.0.0.1'\n"
               "printf 'no newline at the end'\nexec sleep 30 >&-\n");
    fs::create_directories(rig.tmp / "res" / "ffmpeg");
    // An empty file is enough, as the log line reports just whether the path exists.
    std::ofstream(rig.tmp / "res" / "ffmpeg" / "ffmpeg") << "";
    rig.run();
    ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
    rig.stopAll();
    const std::string res = (rig.tmp / "res").string();
    // The text is compared as a whole, so the settings have to come before the first relayed line
    // and nothing else may be logged.
    EXPECT_EQ(rig.out.str(), "[tavrin-desktop] data_dir = " + rig.dataDir().string() + "\n" +
                                 "[tavrin-desktop] storage_mode = sqlite\n" +
                                 "[tavrin-desktop] server_js = " + res + "/server/tavrin-server.js\n" +
                                 "[tavrin-desktop] ffmpeg_path = " + res + "/ffmpeg/ffmpeg (exists = true)\n" +
                                 "[tavrin-server] hello\n"
                                 "[tavrin-server] crlf line\n"
                                 "[tavrin-server] listening on 127.0.0.1\n"
                                 "[tavrin-server] no newline at the end\n");
    EXPECT_EQ(rig.err.str(), "[tavrin-server-err] oops\n");
    const auto emitted = rig.host.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "server-ready");
    // The payload is the port as a number; the same digits as a JSON string would not compare
    // equal.
    EXPECT_EQ(emitted[0].payload, nlohmann::json(38080));
}

TEST(Sidecar, FirstFreePortAfterBusyOnesAndTheAllBusyRefusal) {
    {
        Rig rig;
        std::vector<std::unique_ptr<PortHolder>> held;
        // Takes 38080 to 38084, five ports, which leaves 38085 as the first free one.
        for (std::uint16_t p = 38080; p < 38085; ++p) {
            held.push_back(std::make_unique<PortHolder>(p));
            ASSERT_TRUE(held.back()->ok()) << p;
        }
        rig.server("echo listening on\nexec sleep 30\n");
        const auto [pid, port] = rig.run();
        EXPECT_EQ(port, 38085);
        ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
        // Index 2 comes right after the inherited PATH and KEEP, where the supervisor's own
        // variables begin.
        EXPECT_EQ(rig.childEnv()[2], "TAVRIN_PORT=38085");
        EXPECT_EQ(rig.host.pageStates()[std::string(kApiBaseStateKey)], api_base_script(38085));
        // get_server_port does not report the chosen port.
        EXPECT_EQ(server_port_from_env(rig.env), 38080);
    }
    {
        Rig rig;
        std::vector<std::unique_ptr<PortHolder>> held;
        // Takes the whole range, 38099 - 38080 + 1 = 20 ports. The five from the block above must
        // have been released by now, or binding them here would fail.
        for (std::uint16_t p = kFirstServerPort; p <= kLastServerPort; ++p) {
            held.push_back(std::make_unique<PortHolder>(p));
            ASSERT_TRUE(held.back()->ok()) << p;
        }
        rig.server("echo listening on\nexec sleep 30\n");
        auto started = rig.start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), "端口 38080-38099 全部被占用,拒绝启动(不回退到已知被占用的端口)");
        EXPECT_FALSE(fs::exists(rig.dataDir() / "argv.txt"));  // nothing was spawned
        // Not even the settings lines are there, so the search for a port comes before they are
        // logged.
        EXPECT_EQ(rig.out.str(), "");

        // Through the start-up step: logged and shown to the page.
        start_local_server(rig.ctx);
        EXPECT_EQ(rig.err.str(), "[tavrin-desktop] spawn sidecar failed: " + all_ports_busy_text() + "\n");
        EXPECT_EQ(rig.sidecarState(), sidecar_failed_script(all_ports_busy_text()));
        EXPECT_EQ(rig.state.serverHandle.with([](ServerHandle& h) { return h.child.get(); }), nullptr);
    }
}

TEST(Sidecar, OnlyListeningOnCountsAsTheAnnouncement) {
    // The words may stand anywhere in the line, but they must match in case and with a single
    // space between them.
    const std::pair<std::string, bool> cases[] = {
        {"[server] listening on http://127.0.0.1:38080", true},
        {"listening on", true},
        {"now listening on port", true},
        {"listening at 38080", false},
        {"listening", false},
        {"Listening on 38080", false},
        {"listening  on", false},
    };
    for (const auto& [line, ready] : cases) {
        Rig rig;
        // Short, so that the lines which do not count run into the limit quickly.
        rig.options.startTimeout = 200ms;
        rig.server("echo '" + line + "'\nexec sleep 30\n");
        rig.run();
        if (ready) {
            ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1; })) << line;
            std::this_thread::sleep_for(400ms);  // past the start limit: nothing may show up
            // Each start sets the recovered script before the server says anything, to clear an
            // earlier failure. Finding it here means that no failure was set afterwards.
            EXPECT_EQ(rig.sidecarState(), sidecar_recovered_script()) << line;
        } else {
            ASSERT_TRUE(wait_until([&] { return rig.sidecarState() == kNotConfirmed; })) << line;
            EXPECT_EQ(rig.readyEvents(), 0) << line;
        }
    }
}

TEST(Sidecar, ServerThatEndsBeforeAnnouncingIsReportedAsEarlyExit) {
    Rig rig;
    rig.server("echo starting\nexit 3\n");
    const auto [pid, port] = rig.run();
    ASSERT_TRUE(wait_until([&] { return rig.sidecarState() == kEarlyExit; }));
    // The full sequence: the server's origin, the clearing of an earlier failure, then the report.
    // The limit is 10 seconds here, so the report comes from the exit and not from the clock.
    EXPECT_EQ(rig.host.evals(), (std::vector<std::string>{api_base_script(port), sidecar_recovered_script(), kEarlyExit}));
    EXPECT_EQ(rig.readyEvents(), 0);
}

TEST(Sidecar, LateAnnouncementAfterTheLimitRecovers) {
    Rig rig;
    rig.options.startTimeout = 100ms;
    rig.server("sleep 0.6\necho 'listening on 127.0.0.1'\nexec sleep 30\n");
    const auto [pid, port] = rig.run();
    // Five scripts are expected: origin and clearing at the start, the missed limit after 100 ms,
    // then at about 600 ms the clearing again and the event that tells an open page.
    ASSERT_TRUE(wait_until([&] { return rig.host.evals().size() == 5; }));
    // Leaves room for a surplus sixth script to turn up before the list is compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.host.evals(),
              (std::vector<std::string>{api_base_script(port), sidecar_recovered_script(), kNotConfirmed,
                                        sidecar_recovered_script(), sidecar_recovered_event_script()}));
    // A page that loads now gets the server origin and no failure.
    const auto states = rig.host.pageStates();
    EXPECT_EQ(states.at(std::string(kApiBaseStateKey)), api_base_script(port));
    EXPECT_EQ(states.at(std::string(kSidecarStateKey)), sidecar_recovered_script());
}

TEST(Sidecar, EndAfterTheLimitStaysSilent) {
    Rig rig;
    rig.options.startTimeout = 100ms;
    // The limit passes at 100 ms and the server ends at about 500 ms, so the failure has already
    // been reported when it exits.
    rig.server("sleep 0.5\nexit 0\n");
    const auto [pid, port] = rig.run();
    // alive() counts a zombie as ended, so this works before anyone has collected the child's exit
    // status.
    ASSERT_TRUE(wait_until([&] { return !alive(pid); }));
    rig.stopAll();
    // The threads have finished, so the list is final: the exit did not add kEarlyExit after
    // kNotConfirmed.
    EXPECT_EQ(rig.host.evals(), (std::vector<std::string>{api_base_script(port), sidecar_recovered_script(), kNotConfirmed}));
}

TEST(Sidecar, WithoutMainWindowNothingIsEvaluatedButStateIsKeptForALaterOne) {
    Rig rig;
    // With no window there is nowhere to evaluate a script, which leaves the stored page state as
    // the one way to pass the outcome on.
    rig.host.setWindows({});
    rig.server("exit 1\n");
    const auto [pid, port] = rig.run();
    ASSERT_TRUE(wait_until([&] { return rig.sidecarState() == kEarlyExit; }));
    EXPECT_TRUE(rig.host.evals().empty());
    EXPECT_EQ(rig.host.pageStates().at(std::string(kApiBaseStateKey)), api_base_script(port));
}

TEST(Sidecar, FailureTextWithQuoteAndBackslashReachesThePageIntact) {
    // A data location whose error text carries a quote and a backslash.
    struct OddPaths : FakePaths {
        Result<fs::path> appDataDir() const override { return Error{R"(no "home" at C:\Users\x)"}; }
    };
    Rig rig;
    OddPaths odd;
    // A context of its own, because the rig's is bound to the rig's ordinary paths; the rest is
    // shared, so the rig's helpers still see the result.
    ShellContext ctx{rig.state, rig.host, rig.pool, rig.table, odd, rig.env, "com.tavrin.test", rig.out, rig.err};
    start_local_server(ctx);
    const std::string text = R"(app_data_dir: no "home" at C:\Users\x)";
    EXPECT_EQ(rig.err.str(), "[tavrin-desktop] spawn sidecar failed: " + text + "\n");
    // The text as a quoted script literal: each quote becomes \" and each backslash \\. Unescaped,
    // the quote in the text would end the string early and break the script. The literal is used
    // twice, for the global and for the session storage.
    const std::string literal = R"("app_data_dir: no \"home\" at C:\\Users\\x")";
    EXPECT_EQ(rig.sidecarState(), "window.__TAVRIN_SIDECAR_FAILED__ = " + literal +
                                      "; try { sessionStorage.setItem('tavrin.desktop.sidecarFailed', " + literal +
                                      "); } catch (e) {} window.dispatchEvent(new CustomEvent('tavrin:sidecar-failed'));");
}

TEST(Sidecar, UnreadableKeyFileStopsTheStartWithItsReason) {
    Rig rig;
    rig.server("echo started > \"$TAVRIN_DATA_DIR/started\"\necho listening on\nexec sleep 30\n");
    fs::create_directories(rig.tmp / "app");
    // 63 times a and one b make 64 characters, laid out like the file the app writes. The content
    // is therefore fine and opening the file is the step that fails.
    const std::string text = "{\"encryption_key\":\"" + std::string(63, 'a') + "b\"}";
    std::ofstream(rig.tmp / "app" / "secrets.json", std::ios::binary) << text;
    {
        // No descriptor left: the intact key file cannot be opened.
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        // A low limit keeps the number of descriptors to fill small.
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        std::vector<int> held;
        // Copies stdin until dup fails, which uses up each free number below the limit; the next
        // open then fails with "Too many open files".
        for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
        start_local_server(rig.ctx);
        // The descriptors are given back and the limit restored before the checks, which have to
        // open files and a directory themselves.
        for (int fd : held) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    const std::string reason = "read secrets.json: Too many open files";
    EXPECT_EQ(rig.err.str(), "[tavrin-desktop] spawn sidecar failed: " + reason + "\n");
    EXPECT_EQ(rig.sidecarState(), sidecar_failed_script(reason));
    EXPECT_EQ(rig.state.serverHandle.with([](ServerHandle& h) { return h.child.get(); }), nullptr);
    // The script's first act is to write this file, so its absence shows that no server ran.
    EXPECT_FALSE(fs::exists(rig.dataDir() / "started"));
    // The key file is where it was, as it was, and nothing was put beside it.
    EXPECT_EQ(read_text(rig.tmp / "app" / "secrets.json"), text);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(rig.tmp / "app")) names.push_back(e.path().filename().string());
    // A temporary file or a renamed copy of the key file would appear here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"secrets.json"});
}

TEST(Sidecar, MissingRuntimeIsASpawnFailure) {
    Rig rig;
    fs::remove(rig.tmp / "res" / "node" / "node");
    // With the bundled runtime removed and PATH naming a directory that was not created, neither
    // place offers a node.
    rig.options.inheritedEnv = std::vector<std::string>{"PATH=" + (rig.tmp / "empty-bin").string()};
    rig.server("echo listening on\n");
    auto started = rig.start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Failed to spawn server: No such file or directory");
    // The origin script is missing too, so the page is told about a server only once the spawn has
    // succeeded.
    EXPECT_TRUE(rig.host.evals().empty());
}

TEST(Sidecar, RuntimeFromThePathWhenNoneIsBundled) {
    Rig rig;
    fs::remove(rig.tmp / "res" / "node" / "node");
    write_executable(rig.tmp / "bin" / "node", kFakeNode);
    // The fake comes first so that it wins over a node installed on the system; the other
    // directories supply the tools it calls.
    rig.options.inheritedEnv = std::vector<std::string>{"PATH=" + (rig.tmp / "bin").string() + ":/usr/bin:/bin"};
    rig.server("echo listening on\nexec sleep 30\n");
    rig.run();
    EXPECT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
}

TEST(Sidecar, StopEndsTheWholeProcessGroup) {
    Rig rig;
    // The server starts a helper of its own, as a real runtime may.
    rig.server("sleep 300 &\necho $! > \"$TAVRIN_DATA_DIR/helper.pid\"\necho listening on\nwait\n");
    auto started = rig.start();
    ASSERT_TRUE(started.ok());
    const int pid = started.value().child->pid();
    // Moves the child into the shared state, where stop_sidecar finds it. The pid was read before,
    // since the result no longer owns the child afterwards.
    ASSERT_TRUE(keep_server(rig.state, std::move(started.value().child)));
    ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1 && fs::exists(rig.dataDir() / "helper.pid"); }));
    const int helper = std::stoi(read_text(rig.dataDir() / "helper.pid"));
    ASSERT_TRUE(alive(pid));
    ASSERT_TRUE(alive(helper));

    stop_sidecar(rig.state);
    // Checked without waiting: stop_sidecar has to return with the server already ended. The
    // helper is not a child of this process, so its end may be seen a little later and gets a
    // wait.
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(wait_until([&] { return !alive(helper); }, 5s));
    EXPECT_EQ(rig.state.serverHandle.with([](ServerHandle& h) { return h.child.get(); }), nullptr);
    stop_sidecar(rig.state);  // nothing left: a no-op
    EXPECT_TRUE(wait_for_sidecar_threads(5s));
}

TEST(Sidecar, StartUpStepKeepsTheServerAndExitStopsALateOne) {
    Rig rig;
    rig.server("echo listening on\nexec sleep 30\n");
    // setup_app reaches the server start through this member of the context, so the real step is
    // put in here.
    rig.ctx.startLocalServer = start_local_server;
    ASSERT_EQ(setup_app(rig.ctx), std::nullopt);
    // -1 stands for no child, which the check below turns into a failure.
    const int pid = rig.state.serverHandle.with([](ServerHandle& h) { return h.child ? h.child->pid() : -1; });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
    // Searching backwards from position 0 can match just there, so this asks whether the log
    // starts with the text. The data directory is picked by the start-up step itself, so the check
    // asks merely that it lies below the temporary directory.
    EXPECT_EQ(rig.out.str().rfind("[tavrin-desktop] data_dir = " + rig.tmp.path().string(), 0), 0u) << rig.out.str();

    stop_sidecar_for_exit(rig.state);
    EXPECT_FALSE(alive(pid));
    // A server started after exit began (a racing worker) is ended at once.
    auto late = rig.start();
    ASSERT_TRUE(late.ok());
    const int latePid = late.value().child->pid();
    // After the exit the state no longer takes a server: keep_server answers false and has ended
    // the child by the time it returns.
    EXPECT_FALSE(keep_server(rig.state, std::move(late.value().child)));
    EXPECT_FALSE(alive(latePid));
}

TEST(Sidecar, ServerStartedFromAShortLivedThreadOutlivesIt) {
    Rig rig;
    rig.server("echo listening on\nexec sleep 30\n");
    std::unique_ptr<ChildProcess> child;
    // On Linux a parent-death signal fires when the thread that created the child ends, not when
    // the whole process does. A start from a worker thread must therefore not tie the server to
    // that worker.
    std::thread([&] {
        auto started = rig.start();
        if (started) child = std::move(started.value().child);
    }).join();
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
    // Gives such a signal time to take effect before the server is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(alive(child->pid()));
    rig.children.push_back(std::move(child));
}

TEST(Sidecar, AGiantLineWithoutNewlineIsRelayedInPieces) {
    Rig rig;
    // Sends 2500000 times x without a break; the bare echo then ends that line, so the
    // announcement starts on a new one.
    rig.server("head -c 2500000 /dev/zero | tr '\\0' 'x'\necho\necho listening on\nexec sleep 30\n");
    rig.run();
    ASSERT_TRUE(wait_until([&] { return rig.readyEvents() == 1; }));
    rig.stopAll();
    const std::string out = rig.out.str();
    // Pieces are 1 << 20 = 1048576 bytes, each logged as a line with its own prefix. Two of them
    // cover 2097152 bytes and leave 402848 for the last.
    const std::string piece = "[tavrin-server] " + std::string(1 << 20, 'x') + "\n";
    const std::string rest = "[tavrin-server] " + std::string(2500000 - 2 * (1 << 20), 'x') + "\n";
    EXPECT_NE(out.find(piece + piece + rest + "[tavrin-server] listening on\n"), std::string::npos);
}

// The shell dies without any exit handling: its server follows.
TEST(Sidecar, ServerDiesWithTheShell) {
    TempDir dir;
    SpawnOptions o;
    // The child is to run this same test binary; the variable in its environment makes main enter
    // the probe instead of the tests.
    o.argv = {"/proc/self/exe"};
    o.env = std::vector<std::string>{"TAVRIN_SIDECAR_PROBE=" + dir.path().string(),
                                     std::string("PATH=") + std::getenv("PATH")};
    o.out = StdioMode::Inherit;
    o.err = StdioMode::Inherit;
    auto probe = spawn_process(o);
    ASSERT_TRUE(probe.ok()) << probe.error();
    const auto status = probe.value()->wait();
    // Death by SIGKILL is the one good ending. An exit code of 2 means the start failed, 3 that no
    // announcement came, and 4 that the signal did not end the probe.
    ASSERT_TRUE(status && status->signal == SIGKILL);
    const std::string pidText = read_text(dir / "server.pid");
    ASSERT_FALSE(pidText.empty());
    const int server = std::stoi(pidText);
    EXPECT_TRUE(wait_until([&] { return !alive(server); }, 5s)) << "server " << server << " outlived its shell";
    // Cleans up after a failed check, so that no server stays behind.
    if (alive(server)) ::kill(server, SIGKILL);
}

// Probe mode of this binary: start a server, note its pid, die by SIGKILL.
int run_probe(const fs::path& dir) {
    FakeEnv env;
    FakePaths paths;
    paths.appData = dir / "app";
    paths.resources = dir / "res";
    fs::create_directories(dir / "data");
    write_executable(dir / "res" / "node" / "node", kFakeNode);
    write_executable(dir / "res" / "server" / "tavrin-server.js", "echo listening on\nexec sleep 60\n");
    AppState state;
    FakeHost host;
    TaskPool pool{1};
    CommandTable table{pool};
    std::ostringstream out, err;
    ShellContext ctx{state, host, pool, table, paths, env, "com.tavrin.test", out, err};
    auto started = start_sidecar(ctx, dir / "data", "sqlite");
    if (!started) return 2;
    const int pid = started.value().child->pid();
    // Waits for the announcement, so the probe dies with a server that is fully running.
    if (!wait_until([&] { return !host.emitted().empty(); })) return 3;
    // The stream is closed at the end of this statement and the pid is in the file before the
    // signal. Text still in its buffer would be lost, as SIGKILL leaves no chance to flush.
    std::ofstream(dir / "server.pid") << pid;
    ::raise(SIGKILL);
    return 4;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
    // Looked at before the test framework starts: in the child this variable holds the directory
    // to work in, and running the tests there would start yet another probe.
    if (const char* probe = std::getenv("TAVRIN_SIDECAR_PROBE")) return tavrin::run_probe(probe);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
