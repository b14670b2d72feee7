/*
 * Runs the recording and screen audio commands through a real CommandTable and RecordingServices,
 * with fakes for the window host and the audio device. A test names a command, call() dispatches
 * it and waits for the Answer, and error() does the same for a command that must fail. Effects are
 * then checked beside the answers: files under the temporary directory, the state of
 * services.capture and services.guard, and the host's record. The device settings and directory
 * name are looked up when needed, so a test can change them between commands.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "recording/core/recording_commands.h"
#include "recording/platform/audio_system.h"
#include "shell/core/commands.h"
#include "shell/core/task_pool.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::tavrin::testing::FakeHost;
using ::tavrin::testing::TempDir;

// A device that opens and then never has a packet ready.
class QuietSource final : public LoopbackSource {
public:
    SampleFormat format() const override { return {3, 32, 2, 48000}; }
    std::optional<std::uint32_t> nextPacketFrames() override { return 0; }
    Packet takePacket() override { return {}; }
    void releasePacket() override {}
    // Ignores the requested time and sleeps 1 ms, so a loop polling this source yields the
    // processor and still notices a stop soon.
    void idle(std::chrono::milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void stop() override {}
};

// The three fields are independent. With reachable true and opens false, permission is granted and
// yet opening the device fails, a combination AudioDeviceCommands relies on.
class NoDeviceAudio final : public AudioSystem {
public:
    OutputKind kind = OutputKind::Builtin;
    bool reachable = false;
    bool opens = false;  // true: a quiet device opens
    OutputKind outputKind() override { return kind; }
    bool deviceReachable() override { return reachable; }
    Result<std::unique_ptr<LoopbackSource>> openLoopback(const std::atomic<bool>&) override {
        // The explicit conversion to the base pointer hands Result its own value type rather than
        // a pointer to QuietSource.
        if (opens) return std::unique_ptr<LoopbackSource>(std::make_unique<QuietSource>());
        return Error{"ENUM_CREATE: Connection refused"};
    }
    std::string backendTag() const override { return "linux"; }
};

// Member order matters here: services is built from the members above it and its callbacks use
// this fixture, so it is declared last and destroyed first, while those members still exist.
class RecordingCommandsTest : public ::testing::Test {
protected:
    TempDir tmp;
    // The dataDir callback reads this name whenever it runs, so a test can rename the directory
    // before its first command.
    std::string dataName = "data";
    FakeHost host;
    NoDeviceAudio audio;
    PosixProcessRunner runner;
    TaskPool pool{2};
    CommandTable table{pool};
    // Both directories are merely named, not created, which lets tests tell from their absence
    // that a refused command did no disk work. There is no ffmpeg path, so mix commands are tested
    // here for their errors.
    RecordingServices services{RecordingServices::Deps{
        .dataDir = [this] { return tmp / dataName; },
        .tempDir = [this] { return tmp / "t"; },
        .ffmpegPath = [] { return std::optional<std::string>(); },
        .host = host,
        .audio = audio,
        .runner = runner,
    }};

    void SetUp() override { register_recording_commands(table, services); }

    // Commands may answer on the calling thread or from the pool; the future covers both. The
    // callback writes to a promise in this frame by reference, so get() has to wait here. A
    // command that gives no answer would block the test.
    Answer call(const std::string& name, json args = json::object()) {
        std::promise<Answer> p;
        auto f = p.get_future();
        table.dispatch(Invocation{name, std::move(args), "main"}, [&p](Answer a) { p.set_value(std::move(a)); });
        return f.get();
    }
    // A command that succeeds marks the test failed, but does not stop it; the command name and
    // the answer's value are printed to show which case it was.
    std::string error(const std::string& name, json args) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << name << " " << a.value.dump();
        return a.error;
    }
};

TEST_F(RecordingCommandsTest, TableRows) {
    const std::vector<std::pair<std::string, Runs>> rows = {
        {"recording_write_meta", Runs::AtOnce},  {"recording_write_chunk", Runs::Task},
        {"recording_read_session", Runs::Task},   {"recording_list_sessions", Runs::Task},
        {"recording_discard", Runs::Task},        {"recording_set_live", Runs::AtOnce},
        {"recording_flush_done", Runs::AtOnce},   {"screen_audio_start", Runs::AtOnce},
        {"screen_audio_stop", Runs::AtOnce},      {"screen_audio_mix", Runs::Task},
        {"screen_audio_permission", Runs::AtOnce}, {"screen_audio_request_permission", Runs::AtOnce},
        {"audio_output_kind", Runs::AtOnce},
    };
    // The size check catches a command missing from the rows, and the loop catches one that is
    // absent from the table or runs the wrong way. Together they pin the exact set.
    EXPECT_EQ(table.names().size(), rows.size());
    for (const auto& [name, runs] : rows) EXPECT_EQ(table.runs(name), runs) << name;
}

TEST_F(RecordingCommandsTest, ChunksRoundTripAsRawBytes) {
    // Chunk 1 goes in before chunk 0, so the read below shows that order follows the number and
    // not the time of arrival: [1,255] then [3,4] gives 1, 255, 3, 4.
    EXPECT_TRUE(call("recording_write_chunk", {{"sessionId", "s"}, {"seq", 1}, {"bytes", json::parse("[3,4]")}}).value.is_null());
    EXPECT_TRUE(call("recording_write_chunk", {{"sessionId", "s"}, {"seq", 0}, {"bytes", json::parse("[1,255]")}}).value.is_null());
    EXPECT_TRUE(call("recording_write_meta", {{"sessionId", "s"}, {"noteId", "n"}, {"durationMs", 5}, {"startedAt", 6}})
                    .value.is_null());
    Answer read = call("recording_read_session", {{"sessionId", "s"}});
    // Chunks went in as JSON arrays, but the joined recording comes back as a byte answer.
    ASSERT_EQ(read.kind, Answer::Kind::Bytes);
    EXPECT_EQ(read.bytes, (std::vector<std::uint8_t>{1, 255, 3, 4}));
    Answer list = call("recording_list_sessions");
    EXPECT_EQ(list.value, json::parse(R"([{"sessionId":"s","noteId":"n","durationMs":5,"startedAt":6}])"));
    EXPECT_TRUE(call("recording_discard", {{"sessionId", "s"}}).value.is_null());
    EXPECT_EQ(call("recording_list_sessions").value, json::array());
    // An id without usable characters is refused as such, not reported as a missing session.
    EXPECT_EQ(error("recording_read_session", {{"sessionId", "*"}}), "INVALID_SESSION_ID");
}

TEST_F(RecordingCommandsTest, BadArgumentsAreRejectedBeforeTheBody) {
    // Several values sit one step outside their range: 4294967296 is 2^32 for the 32-bit seq, 256
    // is too large for a byte, and 9223372036854775808 is 2^63 for the signed offset. Expected
    // texts are prefixes, as some messages go on with details that are not pinned here.
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"recording_write_chunk", {{"sessionId", "s"}, {"seq", 4294967296ull}, {"bytes", json::array()}},
         "invalid args `seq` for command `recording_write_chunk`: "},
        {"recording_write_chunk", {{"sessionId", "s"}, {"seq", -1}, {"bytes", json::array()}},
         "invalid args `seq` for command `recording_write_chunk`: "},
        {"recording_write_chunk", {{"sessionId", "s"}, {"seq", 0}, {"bytes", json::parse("[1,256]")}},
         "invalid args `bytes` for command `recording_write_chunk`: "},
        {"recording_write_chunk", {{"sessionId", "s"}, {"seq", 0}, {"bytes", json::parse("[1.5]")}},
         "invalid args `bytes` for command `recording_write_chunk`: "},
        {"recording_write_chunk", {{"seq", 0}, {"bytes", json::parse("[1]")}}, "invalid args `sessionId` for command `recording_write_chunk`: "},
        {"recording_write_meta", {{"sessionId", "s"}, {"noteId", "n"}, {"durationMs", -1}, {"startedAt", 0}},
         "invalid args `durationMs` for command `recording_write_meta`: "},
        {"recording_set_live", {{"live", 1}}, "invalid args `live` for command `recording_set_live`: "},
        {"screen_audio_mix", {{"sessionId", "s"}, {"offsetMs", 9223372036854775808ull}},
         "invalid args `offsetMs` for command `screen_audio_mix`: "},
        {"screen_audio_mix", {{"sessionId", "s"}, {"offsetMs", 0}, {"mutedRanges", json::parse("[[1]]")}},
         "invalid args `mutedRanges` for command `screen_audio_mix`: invalid length 1 at index 0, expected a tuple of size 2"},
        {"screen_audio_mix", {{"sessionId", "s"}, {"offsetMs", 0}, {"mutedRanges", json::parse("[[1,2,3]]")}},
         "invalid args `mutedRanges` for command `screen_audio_mix`: invalid length 3 at index 0"},
        {"screen_audio_mix", {{"sessionId", "s"}, {"offsetMs", 0}, {"mutedRanges", json::parse(R"([[1,"2"]])")}},
         "invalid args `mutedRanges` for command `screen_audio_mix`: invalid type: found"},
        {"screen_audio_mix", {{"sessionId", "s"}, {"offsetMs", 0}, {"mutedRanges", json::parse("[1,2]")}},
         "invalid args `mutedRanges` for command `screen_audio_mix`: invalid type: found"},
        {"screen_audio_mix", {{"sessionId", "s"}, {"offsetMs", 0}, {"mutedRanges", "x"}},
         "invalid args `mutedRanges` for command `screen_audio_mix`: invalid type: found"},
        {"screen_audio_mix", {{"sessionId", "s"}, {"systemPath", 5}, {"offsetMs", 0}},
         "invalid args `systemPath` for command `screen_audio_mix`: "},
    };
    for (const auto& [name, args, prefix] : cases) {
        const std::string e = error(name, args);
        // rfind with position 0 can match at the start alone, so a result of 0 means that e begins
        // with the prefix.
        EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
    }
    // Many cases carry a valid session id, so a body that had run could have created one of these
    // directories.
    EXPECT_FALSE(fs::exists(tmp / "data"));
    EXPECT_FALSE(fs::exists(tmp / "t"));
}

TEST_F(RecordingCommandsTest, MixDecodesEdgeValuesAndReachesTheMixer) {
    // The smallest offset and reversed/empty ranges decode; the mixer then reports
    // the missing session.
    const std::string e = error("screen_audio_mix", {{"sessionId", "s"},
                                                     {"systemPath", nullptr},
                                                     {"offsetMs", INT64_MIN},
                                                     {"mutedRanges", json::parse("[[5,1],[2,2]]")}});
    // INT64_MIN is the one offset whose negation does not fit in 64 signed bits. The null
    // systemPath counts as no system track, so the request gets as far as the directory of session
    // s, which does not exist.
    EXPECT_EQ(e, "read_dir failed: No such file or directory");
    // Session s is still missing, yet the path error is the one reported: the system path is
    // checked before the session directory is read.
    EXPECT_EQ(error("screen_audio_mix", {{"sessionId", "s"}, {"systemPath", "/etc/passwd"}, {"offsetMs", 0}}),
              "MIX_BAD_SYSTEM_PATH: 系统音轨路径无效");
    EXPECT_EQ(error("screen_audio_mix", {{"sessionId", "../.."}, {"offsetMs", 0}}), "INVALID_SESSION_ID");
}

TEST_F(RecordingCommandsTest, AudioDeviceCommands) {
    EXPECT_EQ(call("audio_output_kind").value, "builtin");
    EXPECT_EQ(call("screen_audio_permission").value, "denied");
    EXPECT_EQ(call("screen_audio_request_permission").value, false);
    // Changing the fake between calls shows that kind and reachability are asked for again, not
    // remembered from the first answers.
    audio.kind = OutputKind::Headset;
    audio.reachable = true;
    EXPECT_EQ(call("audio_output_kind").value, "headset");
    EXPECT_EQ(call("screen_audio_permission").value, "granted");
    EXPECT_EQ(call("screen_audio_request_permission").value, true);
    // A reachable device can still refuse to open, and its error text reaches the caller
    // unchanged.
    EXPECT_EQ(error("screen_audio_start", {{"sessionId", "s"}}), "ENUM_CREATE: Connection refused");
    // Stopping with no capture running answers null and is not an error.
    EXPECT_TRUE(call("screen_audio_stop").value.is_null());
}

TEST_F(RecordingCommandsTest, StopReportsAPathThatIsNotUtf8) {
    // A data directory whose name holds a byte that is not UTF-8 (Linux allows it).
    dataName = "data-\xff\xfe";
    // With a device that opens but delivers nothing, start and stop both succeed and the track
    // holds no samples.
    audio.opens = true;
    ASSERT_TRUE(call("screen_audio_start", {{"sessionId", "s1"}}).value.is_null());
    ASSERT_TRUE(services.capture.running());
    const Answer stopped = call("screen_audio_stop");
    ASSERT_EQ(stopped.kind, Answer::Kind::Json) << stopped.error;
    EXPECT_FALSE(services.capture.running());
    // JSON text has to be UTF-8, so each of the two invalid bytes is reported as U+FFFD, written
    // EF BF BD. The reported path is therefore not the name on disk, which the last file check
    // uses.
    const std::string path = (tmp / "data-\xEF\xBF\xBD\xEF\xBF\xBD" / "recordings" / "s1" / "system.wav").string();
    EXPECT_EQ(stopped.value["path"], path);
    // The text is compared as well as the parsed value because it also fixes the order of the
    // keys. Both numbers are 0, as no packet arrived.
    EXPECT_EQ(stopped.text.rfind("{\"path\":" + json(path).dump() + ",\"first_sample_at_ms\":0,\"bytes\":0,", 0), 0u)
        << stopped.text;
    // The track itself was written where the capture was asked to write it.
    EXPECT_TRUE(fs::exists(tmp / "data-\xff\xfe" / "recordings" / "s1" / "system.wav"));
    // The first stop used up the result, so a second one finds nothing to report.
    EXPECT_TRUE(call("screen_audio_stop").value.is_null());
}

TEST_F(RecordingCommandsTest, NothingIsRecordedWhileTheDataDirectoryMoves) {
    bool moving = true;
    // The callback refers to the local flag, so clearing the flag below ends the refusal without
    // touching services again.
    services.moving = [&moving] { return moving; };
    audio.opens = true;
    const std::string busy = "RECORDING_BUSY: 数据目录迁移进行中,请在迁移完成后再录音";
    // The same four commands are used twice, refused during the move and accepted after it, so the
    // refusals cannot be due to bad arguments.
    const std::pair<const char*, json> refused[] = {
        {"screen_audio_start", {{"sessionId", "s1"}}},
        {"recording_set_live", {{"live", true}}},
        {"recording_write_chunk", {{"sessionId", "s1"}, {"seq", 0}, {"bytes", {1, 2}}}},
        {"recording_write_meta", {{"sessionId", "s1"}, {"noteId", "n"}, {"durationMs", 1}, {"startedAt", 2}}},
    };
    for (const auto& [name, args] : refused) EXPECT_EQ(error(name, args), busy) << name;
    // A refusal must leave nothing half started: no capture, no live flag and no recordings
    // directory.
    EXPECT_FALSE(services.capture.running());
    EXPECT_FALSE(services.guard.live());
    EXPECT_FALSE(fs::exists(tmp / "data" / "recordings"));
    // Ending a recording is never refused; after the move everything works again.
    EXPECT_TRUE(call("recording_set_live", {{"live", false}}).value.is_null());
    moving = false;
    for (const auto& [name, args] : refused) EXPECT_EQ(call(name, args).kind, Answer::Kind::Json) << name;
    // The start in the loop above really opened the quiet device, which is why the test ends with
    // a stop.
    EXPECT_TRUE(services.capture.running());
    (void)call("screen_audio_stop");
}

TEST_F(RecordingCommandsTest, LiveFlagDrivesTheGuard) {
    EXPECT_TRUE(call("recording_set_live", {{"live", true}}).value.is_null());
    // The command and the close handler must share one guard: live set through the table holds
    // this close, and the flush answer sent through the table releases it.
    EXPECT_TRUE(services.guard.onCloseRequested("main"));
    EXPECT_TRUE(call("recording_flush_done").value.is_null());
    EXPECT_EQ(host.closeRequests(), std::vector<std::string>{"main"});
    EXPECT_FALSE(services.guard.live());
}

}  // namespace
}  // namespace tavrin::recording
