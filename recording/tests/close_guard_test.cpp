/*
 * Exercises CloseGuard against a FakeHost that records emitted events, close requests and
 * destroyed windows. The tests drive the guard with setLive, onCloseRequested and flushDone, then
 * read the host's record. A close held while live emits a flush event and waits: flushDone repeats
 * the close through the host, while an unanswered flush ends in the window being destroyed after
 * the delay. Where the watchdog must stay out of the way, the delay is 10 s.
 */
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "recording/core/close_guard.h"

namespace tavrin::recording {
namespace {

using ::tavrin::testing::FakeHost;
using namespace std::chrono_literals;

// A flush event that carries a payload does not count, so the tests also pin the null payload.
std::size_t flush_events(const FakeHost& host) {
    std::size_t n = 0;
    for (const auto& e : host.emitted())
        if (e.event == "tavrin:recording-flush" && e.payload.is_null()) ++n;
    return n;
}

TEST(CloseGuard, NotLiveLetsEveryCloseThrough) {
    FakeHost host;
    CloseGuard guard(host, 50ms);
    EXPECT_FALSE(guard.onCloseRequested("main"));
    guard.setLive(true);
    guard.setLive(false);
    EXPECT_FALSE(guard.onCloseRequested("main"));
    EXPECT_EQ(flush_events(host), 0u);
}

TEST(CloseGuard, PopoutCloseWhileLiveIsHeldThenClosedAfterTheAnswer) {
    FakeHost host;
    host.setWindows({"main", "popout-n1"});
    CloseGuard guard(host, 10s);
    guard.setLive(true);
    EXPECT_TRUE(guard.onCloseRequested("popout-n1"));
    EXPECT_EQ(flush_events(host), 1u);
    // The host is asked for nothing until the flush is answered.
    EXPECT_TRUE(host.closeRequests().empty());
    guard.flushDone();
    // Live has to be off by now, or the repeated close request below would be held again.
    EXPECT_FALSE(guard.live());
    EXPECT_EQ(host.closeRequests(), std::vector<std::string>{"popout-n1"});
    // The repeated close request now passes.
    EXPECT_FALSE(guard.onCloseRequested("popout-n1"));
    EXPECT_TRUE(host.destroyed().empty());
}

TEST(CloseGuard, SecondCloseWhilePendingIsDropped) {
    FakeHost host;
    host.setWindows({"main", "popout-a"});
    CloseGuard guard(host, 10s);
    guard.setLive(true);
    EXPECT_TRUE(guard.onCloseRequested("popout-a"));
    EXPECT_TRUE(guard.onCloseRequested("main"));
    EXPECT_EQ(flush_events(host), 1u);
    guard.flushDone();
    // The close of main was held too, but not remembered: the answer closes just the window that
    // started the flush.
    EXPECT_EQ(host.closeRequests(), std::vector<std::string>{"popout-a"});
}

TEST(CloseGuard, NoAnswerDestroysTheWindowAfterTheDelay) {
    FakeHost host;
    host.setWindows({"main"});
    CloseGuard guard(host, 100ms);
    guard.setLive(true);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(guard.onCloseRequested("main"));
    while (host.destroyed().empty() && std::chrono::steady_clock::now() - began < 5s) std::this_thread::sleep_for(5ms);
    // The lower bound shows the window was not destroyed early; the 5 s cap above keeps a failure
    // from hanging the test.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
    EXPECT_EQ(host.destroyed(), std::vector<std::string>{"main"});
    EXPECT_TRUE(host.closeRequests().empty());
    EXPECT_FALSE(guard.live());
    // A late answer finds nothing pending.
    guard.flushDone();
    EXPECT_TRUE(host.closeRequests().empty());
}

TEST(CloseGuard, AnsweredFlushLeavesItsWatchdogIdleEvenWhenALaterFlushIsPending) {
    FakeHost host;
    host.setWindows({"main", "popout-a"});
    CloseGuard guard(host, 200ms);
    guard.setLive(true);
    EXPECT_TRUE(guard.onCloseRequested("popout-a"));
    guard.flushDone();
    // The first watchdog is due at 200 ms and the second at about 320 ms. The check at about 240
    // ms falls between them, and the last sleep ends near 490 ms, after both.
    std::this_thread::sleep_for(120ms);
    guard.setLive(true);
    EXPECT_TRUE(guard.onCloseRequested("main"));  // its own watchdog fires 200 ms from now
    std::this_thread::sleep_for(120ms);           // the first watchdog has woken by now
    EXPECT_TRUE(host.destroyed().empty());
    EXPECT_TRUE(guard.live());
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(host.destroyed(), std::vector<std::string>{"main"});
}

TEST(CloseGuard, FlushDoneWithoutPendingOnlyClearsLive) {
    FakeHost host;
    CloseGuard guard(host, 10s);
    guard.setLive(true);
    guard.flushDone();
    EXPECT_FALSE(guard.live());
    EXPECT_TRUE(host.closeRequests().empty());
    EXPECT_TRUE(host.destroyed().empty());
}

TEST(CloseGuard, RememberedWindowGoneBeforeTheAnswer) {
    FakeHost host;
    host.setWindows({"main", "popout-a"});
    CloseGuard guard(host, 10s);
    guard.setLive(true);
    EXPECT_TRUE(guard.onCloseRequested("popout-a"));
    // The host no longer lists popout-a, so the answer has no window to close.
    host.setWindows({"main"});
    guard.flushDone();
    EXPECT_TRUE(host.closeRequests().empty());
}

TEST(CloseGuard, DestroyingTheGuardCancelsWaitingWatchdogs) {
    FakeHost host;
    const auto began = std::chrono::steady_clock::now();
    {
        CloseGuard guard(host, 10s);
        guard.setLive(true);
        EXPECT_TRUE(guard.onCloseRequested("main"));
    }
    // Leaving the block ran the destructor, which must wake the watchdog instead of sitting out
    // its 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_TRUE(host.destroyed().empty());
}

}  // namespace
}  // namespace tavrin::recording
