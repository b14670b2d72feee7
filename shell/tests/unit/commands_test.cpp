/*
 * Checks that CommandTable finds a command by name, runs its body on the right thread and answers
 * each call once, whatever goes wrong. Tests add bodies to the table, dispatch an Invocation with
 * a responder from Answers, and then read the answer stored under that call's id. AtOnce bodies
 * run inside dispatch, while Task bodies go through the pool, so their answers must be waited for.
 * Tests that need final counts shut the pool down first, since this drains the queued work.
 * Answers locks its maps because responders may run on pool threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/core/args.h"
#include "shell/core/commands.h"
#include "shell/core/task_pool.h"

namespace tavrin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Collects answers by call id and counts how often each call was answered.
class Answers {
public:
    // The responder keeps a pointer to this object, so the object has to outlive every call that
    // can still be answered. Counting, and not just storing, is what reveals a second answer to
    // the same call.
    Responder responder(int id) {
        return [this, id](Answer a) {
            std::lock_guard lock(mutex_);
            answers_[id] = std::move(a);
            ++counts_[id];
            cv_.notify_all();
        };
    }
    // An answer that came before the wait is returned at once, because the predicate is tested
    // before sleeping. After 5 seconds the wait records a failure and the lookup yields a default
    // Answer, so a lost answer shows as a failed test and not as a hang.
    Answer waitFor(int id) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, 5s, [&] { return counts_.count(id) != 0; })) << "call " << id;
        return answers_[id];
    }
    int count(int id) {
        std::lock_guard lock(mutex_);
        return counts_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, Answer> answers_;
    std::map<int, int> counts_;
};

Invocation call(std::string command, json args = json::object()) {
    Invocation c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.windowLabel = "main";
    return c;
}

// The table is built on the pool, so the pool must be declared before it. At teardown the members
// go in reverse order and answers is destroyed before the pool, so a test should have collected
// its answers by the time it ends.
class CommandsTest : public ::testing::Test {
protected:
    TaskPool pool{2};
    CommandTable table{pool};
    Answers answers;
    // Atomic because Task bodies increment it on pool threads while the test thread reads it.
    std::atomic<int> bodyRuns{0};
    // Set while the fixture is constructed, on the same thread that runs the test body and calls
    // dispatch.
    std::thread::id gui = std::this_thread::get_id();
};

TEST_F(CommandsTest, UnknownNamesAreRejectedWithTheNotFoundText) {
    table.add("set_window_title", Runs::AtOnce, [&](const Invocation&) {
        ++bodyRuns;
        return Answer::json();
    });
    // Byte-exact, case-sensitive: near misses are unknown too.
    const char* unknown[] = {"read_clipboard_richtext", "Set_window_title", "set_window_title ", "set_window_titl", ""};
    int id = 0;
    for (const char* name : unknown) {
        table.dispatch(call(name), answers.responder(id));
        Answer a = answers.waitFor(id);
        EXPECT_EQ(a.kind, Answer::Kind::Error);
        EXPECT_EQ(a.error, std::string("Command ") + name + " not found");
        ++id;
    }
    EXPECT_EQ(bodyRuns, 0);
    EXPECT_FALSE(table.has("read_clipboard_richtext"));
    EXPECT_TRUE(table.has("set_window_title"));
}

TEST_F(CommandsTest, AtOnceBodiesRunOnTheCallingThreadBeforeDispatchReturns) {
    std::thread::id ranOn;
    table.add("get_x", Runs::AtOnce, [&](const Invocation&) {
        ranOn = std::this_thread::get_id();
        return Answer::json(42);
    });
    table.dispatch(call("get_x"), answers.responder(1));
    ASSERT_EQ(answers.count(1), 1);  // already answered
    EXPECT_EQ(ranOn, gui);
    EXPECT_EQ(answers.waitFor(1).value, 42);
}

TEST_F(CommandsTest, TaskBodiesRunOnThePool) {
    // A promise hands the thread id safely from the pool thread to the test thread; a plain
    // variable is enough for AtOnce bodies.
    std::promise<std::thread::id> ranOn;
    table.add("list", Runs::Task, [&](const Invocation&) {
        ranOn.set_value(std::this_thread::get_id());
        return Answer::raw({1, 2, 3});
    });
    EXPECT_EQ(table.runs("list"), Runs::Task);
    table.dispatch(call("list"), answers.responder(1));
    Answer a = answers.waitFor(1);
    EXPECT_EQ(a.kind, Answer::Kind::Bytes);
    EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_NE(ranOn.get_future().get(), gui);
}

// Each row has the exact message expected for the first bad key in declaration order. In the row
// with seq 1.5 the sequence number is bad and bytes is absent too, but sessionId is declared first
// and is the one reported. A startedAt of 1.0 is refused because floats are not accepted as u64.
TEST_F(CommandsTest, DecodingFailuresRejectAndTheBodyNeverRuns) {
    struct Row {
        const char* command;
        Runs runs;
        json args;
        std::string rejection;
    } rows[] = {
        {"set_window_title", Runs::AtOnce, json::object(),
         "invalid args `title` for command `set_window_title`: missing required key"},
        {"set_window_title", Runs::AtOnce, {{"title", 7}},
         "invalid args `title` for command `set_window_title`: invalid type: found integer 7, expected a string"},
        {"recording_write_chunk", Runs::Task, {{"sessionId", "s"}, {"seq", 4294967296ULL}, {"bytes", {1}}},
         "invalid args `seq` for command `recording_write_chunk`: invalid value: 4294967296, expected u32"},
        {"recording_write_chunk", Runs::Task, {{"sessionId", "s"}, {"seq", 1}, {"bytes", {1, 300}}},
         "invalid args `bytes` for command `recording_write_chunk`: invalid value: 300 at index 1, expected a byte (0-255)"},
        {"recording_write_chunk", Runs::Task, {{"seq", 1.5}},
         "invalid args `sessionId` for command `recording_write_chunk`: missing required key"},
        {"recording_write_meta", Runs::AtOnce,
         {{"sessionId", "s"}, {"noteId", "n"}, {"durationMs", -5}, {"startedAt", 1}},
         "invalid args `durationMs` for command `recording_write_meta`: invalid value: -5, expected u64"},
        {"recording_write_meta", Runs::AtOnce,
         {{"sessionId", "s"}, {"noteId", "n"}, {"durationMs", 5}, {"startedAt", 1.0}},
         "invalid args `startedAt` for command `recording_write_meta`: invalid type: found float 1.0, expected u64"},
    };
    table.add("set_window_title", Runs::AtOnce, with_args<std::string>({"title"}, [&](const Invocation&, std::string) {
                  ++bodyRuns;
                  return Answer::json();
              }));
    table.add("recording_write_chunk", Runs::Task,
              with_args<std::string, std::uint32_t, std::vector<std::uint8_t>>(
                  {"sessionId", "seq", "bytes"}, [&](const Invocation&, std::string, std::uint32_t, auto) {
                      ++bodyRuns;
                      return Answer::json();
                  }));
    table.add("recording_write_meta", Runs::AtOnce,
              with_args<std::string, std::string, std::uint64_t, std::uint64_t>(
                  {"sessionId", "noteId", "durationMs", "startedAt"},
                  [&](const Invocation&, std::string, std::string, std::uint64_t, std::uint64_t) {
                      ++bodyRuns;
                      return Answer::json();
                  }));
    int id = 0;
    for (const auto& row : rows) {
        table.dispatch(call(row.command, row.args), answers.responder(id));
        Answer a = answers.waitFor(id);
        EXPECT_EQ(a.kind, Answer::Kind::Error) << row.command;
        EXPECT_EQ(a.error, row.rejection);
        ++id;
    }
    // Waiting for the first answer does not rule out a second one or a late body. After shutdown
    // no task is left running, so both counts are final.
    pool.shutdown();
    EXPECT_EQ(bodyRuns, 0);
    for (int i = 0; i < id; ++i) EXPECT_EQ(answers.count(i), 1) << i;
}

TEST_F(CommandsTest, ThrowingBodiesAreAnsweredOnceWithARejection) {
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // as returning void.
    table.add("boom_now", Runs::AtOnce, [](const Invocation&) -> Answer { throw std::runtime_error("disk on fire"); });
    table.add("boom_task", Runs::Task, [](const Invocation&) -> Answer { throw std::runtime_error("disk on fire"); });
    table.add("boom_odd", Runs::Task, [](const Invocation&) -> Answer { throw 42; });
    table.dispatch(call("boom_now"), answers.responder(1));
    table.dispatch(call("boom_task"), answers.responder(2));
    table.dispatch(call("boom_odd"), answers.responder(3));
    EXPECT_EQ(answers.waitFor(1).error, "command `boom_now` failed: disk on fire");
    EXPECT_EQ(answers.waitFor(2).error, "command `boom_task` failed: disk on fire");
    // A thrown int carries no message, so the text ends after "failed" without a colon or a
    // reason.
    EXPECT_EQ(answers.waitFor(3).error, "command `boom_odd` failed");
    pool.shutdown();
    for (int i : {1, 2, 3}) EXPECT_EQ(answers.count(i), 1);
}

// The 600 calls split evenly into three kinds by i % 3: AtOnce calls, Task calls that decode, and
// Task calls whose argument is not a number. Among the second kind, multiples of 7 throw: i = 7
// gives 7 % 3 = 1 and 7 % 7 = 0, so it must end as an Error, while i = 1 answers with JSON.
TEST_F(CommandsTest, EveryCallIsAnsweredExactlyOnceUnderLoad) {
    table.add("echo", Runs::Task, with_args<std::uint32_t>({"n"}, [](const Invocation&, std::uint32_t n) {
                  if (n % 7 == 0) throw std::runtime_error("seven");
                  return Answer::json(n);
              }));
    table.add("now", Runs::AtOnce, [](const Invocation& c) { return Answer::json(c.args); });
    constexpr int kCalls = 600;
    for (int i = 0; i < kCalls; ++i) {
        if (i % 3 == 0)
            table.dispatch(call("now", {{"i", i}}), answers.responder(i));
        else if (i % 3 == 1)
            table.dispatch(call("echo", {{"n", i}}), answers.responder(i));
        else
            table.dispatch(call("echo", {{"n", "bad"}}), answers.responder(i));
    }
    pool.shutdown();  // drains: every queued call has been answered afterwards
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(answers.count(i), 1) << i;
        Answer a = answers.waitFor(i);
        if (i % 3 == 0) {
            EXPECT_EQ(a.value, json({{"i", i}}));
        } else if (i % 3 == 1) {
            EXPECT_EQ(a.kind, i % 7 == 0 ? Answer::Kind::Error : Answer::Kind::Json) << i;
        } else {
            EXPECT_EQ(a.kind, Answer::Kind::Error);
        }
    }
}

TEST_F(CommandsTest, TaskCallsAfterPoolShutdownAreRejectedNotLost) {
    table.add("late", Runs::Task, [&](const Invocation&) {
        ++bodyRuns;
        return Answer::json();
    });
    pool.shutdown();
    table.dispatch(call("late"), answers.responder(1));
    // Asserted without waiting: with the pool closed, the rejection has to be there when dispatch
    // returns.
    ASSERT_EQ(answers.count(1), 1);
    EXPECT_EQ(answers.waitFor(1).kind, Answer::Kind::Error);
    EXPECT_EQ(bodyRuns, 0);
}

// Names are added as b, a, c so that insertion order cannot pass for sorted order.
TEST_F(CommandsTest, NamesAreListedSorted) {
    for (const char* n : {"b_cmd", "a_cmd", "c_cmd"}) table.add(n, Runs::AtOnce, [](const Invocation&) { return Answer::json(); });
    EXPECT_EQ(table.names(), (std::vector<std::string>{"a_cmd", "b_cmd", "c_cmd"}));
    EXPECT_EQ(table.runs("nope"), std::nullopt);
}

}  // namespace
}  // namespace tavrin
