#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/result.h"
#include "shell/platform/process.h"

namespace tavrin {

// How a child's standard stream is connected.
enum class StdioMode {
    Null,     // /dev/null
    Pipe,     // a pipe whose parent end the handle owns
    Inherit,  // the parent's own stream
};

struct SpawnOptions {
    // argv[0] is the program: a path when it holds a "/", else looked up in PATH.
    std::vector<std::string> argv;
    // Complete environment ("NAME=value"); nothing inherits the parent's.
    std::optional<std::vector<std::string>> env;
    std::optional<std::filesystem::path> cwd;
    StdioMode in = StdioMode::Null;
    StdioMode out = StdioMode::Pipe;
    StdioMode err = StdioMode::Pipe;
    // The child leads a new process group, so kill() reaches its own children too.
    bool newProcessGroup = true;
    // Linux: the child gets this signal when this process dies (also by a crash).
    // Such children are forked from a thread that lives as long as the process.
    std::optional<int> parentDeathSignal;
};

// A child started by spawn_process. Every descriptor the parent holds is
// close-on-exec, so no other child inherits these pipes.
class PosixChild final : public ChildProcess {
public:
    PosixChild(int pid, bool ownGroup, int inFd, int outFd, int errFd);
    ~PosixChild() override;
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    int pid() const override { return pid_; }
    void kill() override;
    std::optional<ExitStatus> wait() override;
    // The status when the child has ended (reaping it), nothing while it runs.
    std::optional<ExitStatus> tryWait();

    // Parent ends of piped streams (-1 when not piped). Ownership stays here;
    // release*() hands a descriptor over to the caller.
    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }
    int releaseStdout();
    int releaseStderr();
    void closeStdin();

private:
    int pid_;
    bool ownGroup_;
    int in_, out_, err_;
    std::optional<ExitStatus> status_;
};

// Starts a child. Fails with the system error text when the program cannot be
// found or executed (the exec failure is reported back from the child).
Result<std::unique_ptr<PosixChild>> spawn_process(const SpawnOptions& options);

struct CollectedRun {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timedOut = false;
    bool cancelled = false;
};

// Runs a child to its end with stdout and stderr collected (each kept up to
// keepBytes; the rest is read and dropped so the child never blocks). Past limit
// the whole group is killed and timedOut is set. When cancel is given and becomes
// true, the whole group is killed within about 100 ms and cancelled is set.
Result<CollectedRun> run_collect(SpawnOptions options, std::chrono::milliseconds limit,
                                 std::size_t keepBytes = 1 << 20, const std::atomic<bool>* cancel = nullptr);

}  // namespace tavrin
