/*
 * Starts child processes with fork and exec, and runs a command to its end while collecting its
 * output. spawn_process hands the work to spawn_here, directly or on a lifelong thread when a
 * parent-death signal is wanted; a pipe closed by a successful exec tells the parent whether the
 * program started. The resulting PosixChild owns the pid and the parent's pipe ends and caches the
 * exit status once the child is reaped. run_collect builds on it with a poll loop that watches
 * output, exit, deadline and cancellation.
 */
#include "shell/platform/posix/spawn_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace tavrin {

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

// Resetting to -1 makes a second call harmless, so cleanup paths can close descriptors without
// tracking which are open.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The program to execute: argv[0] itself when it names a path, else the first
// executable match in PATH.
std::optional<std::string> resolve_program(const std::string& name, const std::vector<std::string>* env) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) return name;
    std::string path;
    bool found = false;
    // The child's own environment decides the search when one is given; if PATH occurs twice in
    // it, the last one counts. Without an entry there, this process's PATH is used.
    if (env != nullptr) {
        for (const auto& kv : *env)
            if (kv.rfind("PATH=", 0) == 0) { path = kv.substr(5); found = true; }
    }
    if (!found) {
        const char* p = std::getenv("PATH");
        path = p != nullptr ? p : "/usr/local/bin:/usr/bin:/bin";
    }
    std::size_t start = 0;
    // The bound includes the end of the string so that a trailing empty entry is still seen:
    // "/usr/bin:" has 9 characters, the second round starts at 9 and searches the current
    // directory.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Fills either code or signal, depending on how the child ended.
ExitStatus decode_status(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
    return s;
}

// Marks every descriptor from 3 up as close-on-exec. Runs in the forked child, so
// only async-signal-safe calls.
void cloexec_from_3() {
#ifdef SYS_close_range
    constexpr unsigned kCloseRangeCloexec = 1u << 2;
    // Marking instead of closing keeps the error-report pipe usable until exec succeeds.
    if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    // Bounds the fallback loop when the limit is unknown or huge.
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// A pidfd becomes readable when the process ends, so poll can wait for exit and output together.
// The caller must cope with -1 where the kernel lacks it.
int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// The parent-death signal follows the thread that forked, not the process: a child
// started from a short-lived worker would get it as soon as that worker ends. Such
// children are therefore forked from this thread, which lives as long as the process.
class LifetimeThread {
public:
    static LifetimeThread& instance() {
        // Never destroyed: the thread may still wait on it while the process exits.
        static auto* self = new LifetimeThread;
        return *self;
    }

    // Blocks until the job has run and rethrows what it threw. Calling it from within a job would
    // deadlock, since the one thread would wait for itself.
    void run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.get();
    }

private:
    LifetimeThread() {
        std::thread([this] {
            for (;;) {
                std::packaged_task<void()> task;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return !jobs_.empty(); });
                    task = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                // Run after the lock is released, so other threads can queue jobs meanwhile.
                task();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> jobs_;
};

Result<std::unique_ptr<PosixChild>> spawn_here(const SpawnOptions& options);

}  // namespace

// Takes ownership of the descriptors; -1 stands for a stream without a pipe.
PosixChild::PosixChild(int pid, bool ownGroup, int inFd, int outFd, int errFd)
    : pid_(pid), ownGroup_(ownGroup), in_(inFd), out_(outFd), err_(errFd) {}

PosixChild::~PosixChild() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    // A dropped handle must not leave a running child or a zombie behind.
    if (!status_) {
        // The kill has to come first, since wait() blocks until the child ends.
        kill();
        wait();
    }
}

void PosixChild::kill() {
    if (status_) return;  // reaped: the pid may already belong to someone else
    // The group signal also reaches descendants that stayed in the child's group; the direct one
    // covers a child without a group of its own.
    if (ownGroup_) ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

// A child can be reaped once only, so the status is kept for later calls. Nothing is returned when
// waitpid fails.
std::optional<ExitStatus> PosixChild::wait() {
    if (status_) return status_;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    status_ = decode_status(raw);
    return status_;
}

std::optional<ExitStatus> PosixChild::tryWait() {
    if (status_) return status_;
    int raw = 0;
    // Returns 0 while the child still runs, which ends as no status below.
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r != pid_) return std::nullopt;
    status_ = decode_status(raw);
    return status_;
}

// The caller now has to close the descriptor; the destructor sees -1 and leaves it alone.
int PosixChild::releaseStdout() { int fd = out_; out_ = -1; return fd; }
int PosixChild::releaseStderr() { int fd = err_; err_ = -1; return fd; }
// The child reads end of file once no other copy of the write end is open.
void PosixChild::closeStdin() { close_fd(in_); }

Result<std::unique_ptr<PosixChild>> spawn_process(const SpawnOptions& options) {
    if (!options.parentDeathSignal) return spawn_here(options);
    // Child and error are carried separately: simpler for the compiler to see through
    // than an optional Result filled on the other thread.
    std::unique_ptr<PosixChild> child;
    std::string error;
    // Capturing locals by reference works because run() returns only after the job has finished.
    LifetimeThread::instance().run([&] {
        auto spawned = spawn_here(options);
        if (spawned.ok()) child = std::move(spawned).value();
        else error = spawned.error();
    });
    if (!child) return Error{error};
    return child;
}

namespace {

Result<std::unique_ptr<PosixChild>> spawn_here(const SpawnOptions& options) {
    if (options.argv.empty()) return Error{errno_text(EINVAL)};
    auto program = resolve_program(options.argv[0], options.env ? &*options.env : nullptr);
    if (!program) return Error{errno_text(ENOENT)};

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    // These pointers refer to strings inside options, which must stay unchanged until the fork.
    // The same holds for envp.
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* envArray = options.env ? envp.data() : environ;
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();

    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [stream][read, write]
    int nullFd = -1;
    int report[2] = {-1, -1};
    auto cleanup = [&] {
        for (auto& p : fds) { close_fd(p[0]); close_fd(p[1]); }
        close_fd(nullFd);
        close_fd(report[0]);
        close_fd(report[1]);
    };
    const StdioMode modes[3] = {options.in, options.out, options.err};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == StdioMode::Pipe && ::pipe2(fds[i], O_CLOEXEC) != 0) {
            int e = errno;
            cleanup();
            return Error{errno_text(e)};
        }
    }
    nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The report pipe is close-on-exec: a successful exec closes the child's end and the parent
    // reads end of file, while a failed step writes its errno first.
    if (nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        cleanup();
        return Error{errno_text(e)};
    }

    // Taken before the fork so that the child can tell whether it has been handed to another
    // parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        cleanup();
        return Error{errno_text(e)};
    }
    if (pid == 0) {
        // Child.
        if (options.newProcessGroup) ::setpgid(0, 0);
        if (options.parentDeathSignal) {
            ::prctl(PR_SET_PDEATHSIG, *options.parentDeathSignal);
            // The parent may have died before the signal was armed.
            if (::getppid() != parent) ::_exit(127);
        }
        // Ignored signals and the signal mask survive exec, so both are reset for the new program.
        // The calls fail for SIGKILL and SIGSTOP, which cannot be changed anyway.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int i = 0; i < 3; ++i) {
            int src = -1;
            switch (modes[i]) {
                case StdioMode::Null: src = nullFd; break;
                // The child reads its stdin pipe but writes the other two, hence the opposite
                // ends.
                case StdioMode::Pipe: src = i == 0 ? fds[0][0] : fds[i][1]; break;
                case StdioMode::Inherit: src = -1; break;
            }
            if (src >= 0 && ::dup2(src, i) < 0) {
                int e = errno;
                (void)!::write(report[1], &e, sizeof e);
                ::_exit(127);
            }
        }
        // Comes after the dup2 calls, and starts at 3, so the standard streams stay open across
        // exec.
        cloexec_from_3();
        // A program named by a relative path is looked up after this change: "./tool" with cwd
        // /srv runs /srv/tool.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program->c_str(), argv.data(), envArray);
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }

    // Parent. Set the group here too so killpg works even before the child ran.
    if (options.newProcessGroup) ::setpgid(pid, pid);
    // The parent's copy must be closed before the read; otherwise end of file would not arrive
    // after a successful exec.
    close_fd(report[1]);
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    close_fd(nullFd);
    // The child's pipe ends are closed here, or the parent would hold its own output pipes open
    // and miss end of file.
    close_fd(fds[0][0]);
    close_fd(fds[1][1]);
    close_fd(fds[2][1]);
    auto child = std::make_unique<PosixChild>(pid, options.newProcessGroup, fds[0][1], fds[1][0], fds[2][0]);
    // A full int means the program did not start. Reaping it here leaves no zombie and gives the
    // destructor nothing to kill.
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        child->wait();
        return Error{errno_text(childErrno)};
    }
    return child;
}

}  // namespace

// Keeps at most keepBytes of each stream. Timeout and cancellation are reported as flags in a
// successful result; an Error means the child could not be started.
Result<CollectedRun> run_collect(SpawnOptions options, std::chrono::milliseconds limit, std::size_t keepBytes,
                                 const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    options.out = StdioMode::Pipe;
    options.err = StdioMode::Pipe;
    auto spawned = spawn_process(options);
    if (!spawned) return Error{spawned.error()};
    std::unique_ptr<PosixChild> child = std::move(spawned).value();
    child->closeStdin();

    CollectedRun run;
    // Taken out of the handle so that the loop can close each stream at its own end of file.
    int outFd = child->releaseStdout();
    int errFd = child->releaseStderr();
    int pidFd = open_pidfd(child->pid());
    const auto deadline = Clock::now() + limit;
    std::optional<Clock::time_point> drainUntil;  // set once the child has ended or was killed
    bool exited = false;
    char buf[65536];

    auto take = [&](int& fd, std::string& into) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            // Output beyond the limit is read and dropped, because a full pipe would stall the
            // child. With keepBytes 100, 90 stored and 30 read, 10 bytes are kept.
            std::size_t room = into.size() < keepBytes ? keepBytes - into.size() : 0;
            into.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            close_fd(fd);
        }
    };

    // Both pipes at end of file and a reaped child are the regular end; the drain limit cuts this
    // short.
    while (outFd >= 0 || errFd >= 0 || !exited) {
        const auto now = Clock::now();
        if (!run.timedOut && now >= deadline) {
            run.timedOut = true;
            child->kill();
            // Leaves a second to fetch what is still in the pipes after the kill.
            drainUntil = now + std::chrono::seconds(1);
        }
        if (cancel != nullptr && !run.cancelled && !exited && cancel->load()) {
            run.cancelled = true;
            child->kill();
            drainUntil = now + std::chrono::milliseconds(200);
        }
        if (drainUntil && now >= *drainUntil) break;  // a leftover holder keeps the pipes open
        if (!exited && child->tryWait()) {
            exited = true;
            // A descendant may have inherited the pipes, so end of file is awaited only briefly
            // after the child's exit.
            if (!drainUntil) drainUntil = now + std::chrono::milliseconds(200);
            continue;
        }
        pollfd pfds[3];
        int count = 0;
        int outIdx = -1, errIdx = -1, pidIdx = -1;
        if (outFd >= 0) { outIdx = count; pfds[count++] = {outFd, POLLIN, 0}; }
        if (errFd >= 0) { errIdx = count; pfds[count++] = {errFd, POLLIN, 0}; }
        if (!exited && pidFd >= 0) { pidIdx = count; pfds[count++] = {pidFd, POLLIN, 0}; }
        auto until = drainUntil ? *drainUntil : deadline;
        // The conversion rounds down: 0.4 ms left would become 0 and spin, so one is added.
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        // Without a pidfd nothing wakes poll on exit, so tryWait is repeated about every 20 ms;
        // the cancel flag likewise needs a look every 100 ms.
        if (!exited && pidFd < 0) waitMs = std::min<long long>(waitMs, 20);
        if (cancel != nullptr) waitMs = std::min<long long>(waitMs, 100);
        int r = ::poll(pfds, count, static_cast<int>(std::min<long long>(waitMs, 60000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        // Any event counts, since a hang-up without data must also lead to the read that finds end
        // of file.
        if (outIdx >= 0 && pfds[outIdx].revents != 0) take(outFd, run.out);
        if (errIdx >= 0 && pfds[errIdx].revents != 0) take(errFd, run.err);
        (void)pidIdx;  // readiness of the pidfd is picked up by tryWait above
    }
    close_fd(outFd);
    close_fd(errFd);
    close_fd(pidFd);
    // After an early break the child may still run, and the blocking wait below would then have no
    // limit.
    if (!exited) child->kill();
    auto status = child->wait();
    if (status) run.status = *status;
    return run;
}

}  // namespace tavrin
