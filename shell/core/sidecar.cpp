/*
 * Runs the local server as a child process and keeps the main page informed about it.
 * start_local_server calls start_sidecar, which gets the key, picks a port, spawns the child and
 * hands its two output pipes to detached relay threads. The stdout relay turns what the server
 * prints into signals on a channel, and a watchdog thread turns those signals, or their absence,
 * into page state. A stop kills and reaps the child, after which the threads run out and
 * wait_for_sidecar_threads can see their count reach zero.
 */
#include "shell/core/sidecar.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/host.h"
#include "shell/core/json_util.h"
#include "shell/core/line_reader.h"
#include "shell/core/prefs.h"
#include "shell/core/shell_context.h"
#include "shell/platform/env.h"
#include "shell/platform/paths.h"
#include "shell/platform/port_probe.h"
#include "shell/platform/posix/spawn_posix.h"
#include "shell/platform/random.h"

extern char** environ;

namespace tavrin {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kDeploy = "desktop-win";
#else
constexpr const char* kDeploy = "desktop-linux";
#endif

// What reaches the start watchdog.
enum class SidecarSignal { Ready, Exited };

// Carries signals from the stdout relay to the watchdog. Both threads share ownership, so it lives
// until the later one ends. Signals are queued in order, so a Ready sent before the watchdog
// starts to wait is not lost.
class SignalChannel {
public:
    void send(SidecarSignal signal) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(signal);
        }
        ready_.notify_all();
    }

    // The next signal; nothing when limit passed first. No limit = wait for ever.
    std::optional<SidecarSignal> receive(std::optional<std::chrono::steady_clock::time_point> until) {
        std::unique_lock lock(mutex_);
        const auto has = [this] { return !queue_.empty(); };
        if (until) {
            // The result is that of the predicate, so a signal already queued is still delivered
            // when the deadline has passed.
            if (!ready_.wait_until(lock, *until, has)) return std::nullopt;
        } else {
            ready_.wait(lock, has);
        }
        const SidecarSignal signal = queue_.front();
        queue_.pop_front();
        return signal;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SidecarSignal> queue_;
};

// Counts the relay and watchdog threads, so exit (and tests) can wait for them.
struct ThreadCount {
    std::mutex mutex;
    std::condition_variable idle;
    int live = 0;
};

ThreadCount& thread_count() {
    // Never destroyed: a thread may still finish while the process exits.
    static auto* count = new ThreadCount;
    return *count;
}

// Counts the thread before it is created, so a waiter never sees zero while a body is still about
// to run. If creation fails, the count is taken back and the error goes to the caller. The body
// must not throw, because an exception leaving a thread ends the process.
void start_tracked(std::function<void()> body) {
    ThreadCount& count = thread_count();
    {
        std::lock_guard lock(count.mutex);
        ++count.live;
    }
    const auto done = [&count] {
        {
            std::lock_guard lock(count.mutex);
            --count.live;
        }
        count.idle.notify_all();
    };
    try {
        std::thread([body = std::move(body), done] {
            body();
            done();
        }).detach();
    } catch (const std::system_error&) {
        done();
        throw;
    }
}

// One lock for every line the relays write, so lines of both streams never mix.
std::mutex& log_mutex() {
    // Never destroyed, because detached relays may still log while the process exits.
    static auto* mutex = new std::mutex;
    return *mutex;
}

void log_line(std::ostream& out, std::string_view prefix, std::string_view line) {
    std::lock_guard lock(log_mutex());
    out << prefix << line << '\n';
    out.flush();
}

// stat follows links, so a dangling link gives false, while a directory gives true.
bool metadata_readable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// Owns fd and closes it when reading ends. Exited is sent last and on every normal return, so it
// queues behind any Ready, and the watchdog's wait without a limit depends on it.
void run_stdout_relay(int fd, std::uint16_t port, Host& host, std::ostream& out,
                      const std::shared_ptr<SignalChannel>& channel) {
    read_lines(fd, [&](std::string_view line) {
        log_line(out, "[tavrin-server] ", line);
        // A plain, case-sensitive substring match: the server's announcement must keep this
        // wording or the start is reported as failed. The port sent to the pages is the one chosen
        // at start, not one read from the line.
        if (line.find("listening on") != std::string_view::npos) {
            host.emitAll("server-ready", port);
            channel->send(SidecarSignal::Ready);
        }
    });
    ::close(fd);
    channel->send(SidecarSignal::Exited);
}

// Sends no signal: the end of stderr alone says nothing about whether the server runs.
void run_stderr_relay(int fd, std::ostream& err) {
    read_lines(fd, [&](std::string_view line) { log_line(err, "[tavrin-server-err] ", line); });
    ::close(fd);
}

// Waits at most twice. The first signal decides between a quiet end, an early exit and a timeout;
// after a timeout it waits on for a late start. With a 45 s limit and a server that is ready after
// 60 s, the page gets the failure at 45 s and the recovery at 60 s.
void run_watchdog(std::chrono::steady_clock::time_point deadline, Host& host,
                  const std::shared_ptr<SignalChannel>& channel) {
    const auto first = channel->receive(deadline);
    if (first == SidecarSignal::Ready) return;
    if (first == SidecarSignal::Exited) {
        host.setMainPageState(std::string(kSidecarStateKey), sidecar_failed_script("内置服务器进程已提前退出"));
        return;
    }
    host.setMainPageState(std::string(kSidecarStateKey),
                          sidecar_failed_script("内置服务器 " + std::to_string(kStartTimeoutSeconds) +
                                                " 秒内未确认启动成功"));
    // If Exited comes instead, the timeout message simply stays in place.
    if (channel->receive(std::nullopt) == SidecarSignal::Ready) {
        // A reload later must not show the failure again, but the event is for now only.
        host.setMainPageState(std::string(kSidecarStateKey), sidecar_recovered_script());
        host.evalInMain(sidecar_recovered_event_script());
    }
}

// The lock stays held through kill and reap: a second stop waits until the first is done.
void stop_kept_server(AppState& state, bool exiting) {
    state.serverHandle.with([exiting](ServerHandle& h) {
        if (exiting) h.exiting = true;
        // Moving the pointer out empties the handle, so a stop that waited for the lock finds no
        // child and does not kill it again.
        if (auto child = std::move(h.child)) {
            child->kill();
            child->wait();
        }
    });
}

// value is written only on success. "+8080" gives 8080, while "", "+" and "80 " fail.
bool parse_u16(std::string_view text, std::uint16_t& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so v is at most 65535 before the next multiplication and
        // cannot overflow. "65536" reaches 6553, then 65536, and fails here.
        if (v > 65535) return false;
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

// The global is set before the event is sent, so listeners already read the new origin.
std::string api_base_script(std::uint16_t port) {
    return "window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:" + std::to_string(port) +
           "'; window.dispatchEvent(new CustomEvent('tavrin:api-base-changed'));";
}

// The session storage copy outlasts a page reload. Its write sits in a try block so that blocked
// storage cannot keep the event from being sent.
std::string sidecar_failed_script(std::string_view message) {
    const std::string j = js_string_literal(message);
    return "window.__TAVRIN_SIDECAR_FAILED__ = " + j +
           "; try { sessionStorage.setItem('tavrin.desktop.sidecarFailed', " + j +
           "); } catch (e) {} window.dispatchEvent(new CustomEvent('tavrin:sidecar-failed'));";
}

// Undoes both places that sidecar_failed_script writes, and sends no event.
std::string sidecar_recovered_script() {
    return "delete window.__TAVRIN_SIDECAR_FAILED__; try { sessionStorage.removeItem('tavrin.desktop.sidecarFailed'); "
           "} catch (e) {}";
}

std::string sidecar_recovered_event_script() {
    return "window.dispatchEvent(new CustomEvent('tavrin:sidecar-recovered'));";
}

std::string all_ports_busy_text() {
    return "端口 " + std::to_string(kFirstServerPort) + "-" + std::to_string(kLastServerPort) +
           " 全部被占用,拒绝启动(不回退到已知被占用的端口)";
}

ServerLayout server_layout(const fs::path& resourceDir) {
    ServerLayout layout;
    layout.script = resourceDir / "server" / "tavrin-server.js";
    const fs::path bundled = resourceDir / "node" / "node";
    layout.node = metadata_readable(bundled) ? bundled.string() : std::string("node");
    layout.ffmpeg = resourceDir / "ffmpeg" / "ffmpeg";
    return layout;
}

void publish_ffmpeg_path(const fs::path& ffmpeg) {
    const std::string value = ffmpeg.string();
    const char* current = std::getenv("TAVRIN_FFMPEG_PATH");
    if (current != nullptr && value == current) return;
    if (::setenv("TAVRIN_FFMPEG_PATH", value.c_str(), 1) != 0) {
        std::fprintf(stderr, "[tavrin-desktop] cannot set TAVRIN_FFMPEG_PATH: %s\n", std::strerror(errno));
        std::abort();
    }
}

std::vector<std::pair<std::string, std::string>> sidecar_env_vars(const SidecarEnvValues& v) {
    return {
        {"TAVRIN_PORT", std::to_string(v.port)},
        {"TAVRIN_DATA_DIR", v.dataDir.string()},
        {"TAVRIN_DESKTOP_MODE", "1"},
        {"TAVRIN_DEPLOYMENT_MODE", "local"},
        {"TAVRIN_FFMPEG_PATH", v.ffmpeg.string()},
        {"TAVRIN_STORAGE_MODE", v.storageMode},
        {"TAVRIN_DEPLOY", kDeploy},
        {"ENCRYPTION_KEY", v.encryptionKey},
        {"TAVRIN_PARENT_PID", std::to_string(v.parentPid)},
    };
}

std::vector<std::string> merge_env(const std::vector<std::string>& inherited,
                                   const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::string> out;
    out.reserve(inherited.size() + vars.size());
    for (const auto& entry : inherited) {
        // An entry without "=" counts as a name as a whole. Inherited "PATH=/bin" and
        // "TAVRIN_PORT=1" with TAVRIN_PORT set to 38080 give "PATH=/bin" and "TAVRIN_PORT=38080".
        // Leaving the old entry in would make the value depend on which duplicate a reader finds
        // first.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : vars) replaced = replaced || key == name;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
    return out;
}

std::vector<std::string> sidecar_argv(const std::string& node, const fs::path& script, const Env& env) {
    std::vector<std::string> argv{node};
    // The flag has to precede the script, since node hands whatever follows the script to the
    // script itself.
    if (env.get("TAVRIN_NODE_JITLESS") == std::optional<std::string>("1")) argv.emplace_back("--jitless");
    argv.push_back(script.string());
    return argv;
}

std::uint16_t server_port_from_env(const Env& env) {
    const auto text = env.get("TAVRIN_PORT");
    std::uint16_t port = 0;
    if (text && is_valid_utf8(*text) && parse_u16(*text, port)) return port;
    return kFirstServerPort;
}

// Failures up to the spawn return before a child exists. After it, each failure path has to close
// the pipes not yet handed over and stop the child.
Result<SidecarStart> start_sidecar(ShellContext& ctx, const fs::path& dataDir, const std::string& storageMode,
                                   const SidecarOptions& options) {
    const auto appData = ctx.paths.appDataDir();
    if (!appData) return Error{"app_data_dir: " + appData.error()};

    const RandomFill random = options.random ? options.random : RandomFill(system_random_bytes);
    const auto loaded = load_or_create_encryption_key(appData.value(), ctx.err, random, options.keyFile);
    if (!loaded) return Error{loaded.error()};
    const std::string& key = loaded.value();

    const ServerLayout layout = server_layout(ctx.paths.resourceDir());

    const auto port = probe_loopback_port(kFirstServerPort, kLastServerPort);
    if (!port) return Error{all_ports_busy_text()};

    {
        // Held for the whole block, so relay lines of an earlier server cannot land between these.
        std::lock_guard lock(log_mutex());
        ctx.out << "[tavrin-desktop] data_dir = " << path_text(dataDir) << '\n'
                << "[tavrin-desktop] storage_mode = " << storageMode << '\n'
                << "[tavrin-desktop] server_js = " << path_text(layout.script) << '\n'
                << "[tavrin-desktop] ffmpeg_path = " << path_text(layout.ffmpeg)
                << " (exists = " << (metadata_readable(layout.ffmpeg) ? "true" : "false") << ")\n";
        ctx.out.flush();
    }

    publish_ffmpeg_path(layout.ffmpeg);

    SpawnOptions spawn;
    spawn.argv = sidecar_argv(layout.node, layout.script, ctx.env);
    // The key goes into the child's environment only, never into this process's.
    spawn.env = merge_env(options.inheritedEnv ? *options.inheritedEnv : own_environment(),
                          sidecar_env_vars({*port, dataDir, layout.ffmpeg, storageMode, key,
                                            static_cast<int>(::getpid())}));
    spawn.in = StdioMode::Inherit;
    spawn.out = StdioMode::Pipe;
    spawn.err = StdioMode::Pipe;
    spawn.newProcessGroup = true;
    spawn.parentDeathSignal = SIGTERM;
    auto spawned = spawn_process(spawn);
    if (!spawned) return Error{"Failed to spawn server: " + spawned.error()};
    std::unique_ptr<PosixChild> child = std::move(spawned).value();

    auto channel = std::make_shared<SignalChannel>();
    // The threads outlive this call, so they capture the host and the streams rather than ctx.
    // Those objects must stay alive until the threads have ended.
    Host& host = ctx.host;
    std::ostream& out = ctx.out;
    std::ostream& err = ctx.err;
    // From here this function must close both descriptors, until a started relay takes over its
    // own.
    const int outFd = child->releaseStdout();
    const int errFd = child->releaseStderr();
    const std::uint16_t chosen = *port;
    // Taken before the threads start, so a slow thread start counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    // Tell the catch block which descriptors are still ours. Closing one that a relay also closes
    // could hit an unrelated file that got the same number.
    bool outRelayed = false, errRelayed = false;
    try {
        start_tracked([outFd, chosen, &host, &out, channel] { run_stdout_relay(outFd, chosen, host, out, channel); });
        outRelayed = true;
        start_tracked([errFd, &err] { run_stderr_relay(errFd, err); });
        errRelayed = true;
        host.setMainPageState(std::string(kApiBaseStateKey), api_base_script(chosen));
        // Clears the failure of an earlier start. It must come before the watchdog starts, or it
        // could wipe a failure the watchdog has just written.
        host.setMainPageState(std::string(kSidecarStateKey), sidecar_recovered_script());
        start_tracked([deadline, &host, channel] { run_watchdog(deadline, host, channel); });
    } catch (const std::system_error& e) {
        // No thread to watch it: a server nobody relays would block on a full pipe.
        if (!outRelayed) ::close(outFd);
        if (!errRelayed) ::close(errFd);
        child->kill();
        child->wait();
        return Error{"Failed to spawn server: " + std::string(e.what())};
    }
    return SidecarStart{std::move(child), chosen};
}

void stop_sidecar(AppState& state) { stop_kept_server(state, false); }

void stop_sidecar_for_exit(AppState& state) { stop_kept_server(state, true); }

void start_local_server(ShellContext& ctx) {
    auto started = start_sidecar(ctx, effective_data_dir(ctx.state), "sqlite");
    if (started) {
        keep_server(ctx.state, std::move(started.value().child));
        return;
    }
    ctx.err << "[tavrin-desktop] spawn sidecar failed: " << started.error() << '\n';
    ctx.err.flush();
    // No watchdog runs after a failed start, so the page is told here.
    ctx.host.setMainPageState(std::string(kSidecarStateKey), sidecar_failed_script(started.error()));
}

void register_sidecar_commands(ShellContext& ctx) {
    const Env& env = ctx.env;
    // The handler keeps a reference to env, not to ctx, and reads the variable anew on each call.
    ctx.commands.add("get_server_port", Runs::AtOnce,
                     [&env](const Invocation&) { return Answer::json(server_port_from_env(env)); });
}

bool wait_for_sidecar_threads(std::chrono::milliseconds limit) {
    ThreadCount& count = thread_count();
    std::unique_lock lock(count.mutex);
    return count.idle.wait_for(lock, limit, [&count] { return count.live == 0; });
}

}  // namespace tavrin
