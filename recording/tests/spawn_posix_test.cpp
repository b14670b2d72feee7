/*
 * Runs real child processes through run_collect and checks what comes back: collected output, exit
 * code or ending signal, the time-limit flag, and the error text when a program cannot be started.
 * The time-limit test also follows a process started by the child itself, whose state
 * process_ended reads from /proc.
 */
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/platform/posix/spawn_posix.h"
#include "temp_dir.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Whether pid is gone or a zombie nobody has reaped yet.
bool process_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold ')', so the search runs from the
    // end: in "42 (a) b) Z 1" the state letter is two characters after the last ')'.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(SpawnPosix, CollectsOutputAndExitCodeWithEmptyStdin) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "printf out; printf err >&2; wc -c; exit 3"};
    auto r = run_collect(o, 10s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status.code, 3);
    // The 0 is wc counting an empty stdin.
    EXPECT_EQ(r->out, "out0\n");
    EXPECT_EQ(r->err, "err");
    EXPECT_FALSE(r->timedOut);
}

TEST(SpawnPosix, StartFailuresCarryTheSystemText) {
    ::tavrin::testing::TempDir tmp;
    SpawnOptions o;
    o.argv = {(tmp / "missing").string()};
    EXPECT_EQ(run_collect(o, 1s).error(), "No such file or directory");
    o.argv = {tmp.path().string()};
    EXPECT_EQ(run_collect(o, 1s).error(), "Permission denied");
    o.argv = {"no-such-program-tavrin"};
    EXPECT_EQ(run_collect(o, 1s).error(), "No such file or directory");
}

TEST(SpawnPosix, TimeLimitKillsTheWholeGroup) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "sleep 30 & echo $!; sleep 30"};
    const auto began = std::chrono::steady_clock::now();
    auto r = run_collect(o, 300ms);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timedOut);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // The shell printed only $!, the pid of its background sleep.
    const int grandchild = std::stoi(r->out);
    // A killed process may take a moment to vanish, so poll for about a second.
    for (int i = 0; i < 100 && !process_ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_ended(grandchild));
}

TEST(SpawnPosix, ExplicitEnvironmentOnly) {
    SpawnOptions o;
    o.argv = {"/usr/bin/env"};
    o.env = std::vector<std::string>{"ONLY=1"};
    auto r = run_collect(o, 5s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "ONLY=1\n");
}

}  // namespace
}  // namespace tavrin
