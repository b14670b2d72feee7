/*
 * Checks the shared application state: its starting values, the locked access through Guarded, and
 * the hand-over of the server process from keep_server() to begin_exit_take_server(). The
 * hand-over tests use a fake child that counts kills and waits in a log owned by the test, so the
 * counts can be read after the child is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/core/app_state.h"

namespace tavrin {
namespace {

struct ChildLog {
    int kills = 0;
    int waits = 0;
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
    // Held by reference, so the log must outlive any kill() or wait() on the child.
    ChildLog& log_;
};

TEST(AppState, InitialValues) {
    AppState state;
    // The raw pointer leaves the lock here, so it is only compared with null and not followed.
    EXPECT_EQ(state.serverHandle.with([](ServerHandle& h) { return h.child.get(); }), nullptr);
    EXPECT_FALSE(state.serverHandle.with([](ServerHandle& h) { return h.exiting; }));
    EXPECT_TRUE(state.lanPeers.get().empty());
    EXPECT_EQ(state.migrateResult.get(), std::nullopt);
    EXPECT_EQ(effective_data_dir(state), std::filesystem::path("."));
}

TEST(Guarded, TakeLeavesDefaultAndSwapAnswersPrevious) {
    Guarded<MigrateResult> g;
    g.set(std::string("success"));
    EXPECT_EQ(g.take(), "success");
    // The first take() left a default-constructed value behind, which for this type is nullopt.
    EXPECT_EQ(g.take(), std::nullopt);
    EXPECT_EQ(g.swap(std::string("failed")), std::nullopt);
    EXPECT_EQ(g.get(), "failed");
}

TEST(Guarded, AppendsFromManyThreadsAreNotLost) {
    Guarded<LanPeers> peers;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                peers.with([&](LanPeers& v) { v.push_back({"n", "a", "s", static_cast<std::uint16_t>(t)}); });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(peers.get().size(), 2000u);
}

TEST(ServerHandleState, ChildIsKeptWhileRunningAndTakenAtExit) {
    AppState state;
    ChildLog log;
    EXPECT_TRUE(keep_server(state, std::make_unique<FakeChild>(41, log)));
    auto taken = begin_exit_take_server(state);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pid(), 41);
    EXPECT_EQ(log.kills, 0);  // stopping it is the caller's job
    // The first call moved the child out, so a repeated exit finds nothing to stop twice.
    EXPECT_EQ(begin_exit_take_server(state), nullptr);
}

TEST(ServerHandleState, AChildStartedAfterExitBeganIsEndedAtOnce) {
    AppState state;
    ChildLog log;
    // There is no child to take yet, but the call still marks the exit as begun, which is why
    // keep_server() refuses the child below.
    EXPECT_EQ(begin_exit_take_server(state), nullptr);
    EXPECT_FALSE(keep_server(state, std::make_unique<FakeChild>(42, log)));
    // No later exit step would collect the refused child, so keep_server() has to kill it and wait
    // for it itself, once each.
    EXPECT_EQ(log.kills, 1);
    EXPECT_EQ(log.waits, 1);
    EXPECT_EQ(state.serverHandle.with([](ServerHandle& h) { return h.child.get(); }), nullptr);
}

}  // namespace
}  // namespace tavrin
