#pragma once

#include <optional>

namespace tavrin {

// How a child process ended.
struct ExitStatus {
    std::optional<int> code;    // set when it exited normally
    std::optional<int> signal;  // set when a signal ended it
};

// An owned child process. Spawning lives with whoever starts children; the shell's
// shared state only holds, kills and reaps them through this handle.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int pid() const = 0;
    // Ends the child forcibly (the whole process group where the spawner made one).
    // Safe to call after the child has already exited.
    virtual void kill() = 0;
    // Blocks until the child has ended and reaps it; repeated calls answer the same
    // status. Nothing when the status cannot be obtained.
    virtual std::optional<ExitStatus> wait() = 0;
};

}  // namespace tavrin
