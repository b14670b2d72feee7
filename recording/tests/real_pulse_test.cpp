/*
 * Exercises sink classification and audio capture against a real PulseAudio daemon. The fixture
 * starts the daemon on a socket in a temporary directory and publishes the address through
 * PULSE_SERVER before any client is created. One test switches the default sink with pactl;
 * another plays a tone with pacat while the capture runs, then reads the WAV file back. The last
 * points at a socket that does not exist and needs no daemon. The variable is process-wide, so it
 * has to be cleared after use.
 */
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "recording/core/capture.h"
#include "recording/core/session_store.h"
#include "recording/platform/pulse/pulse_audio_system.h"
#include "shell/platform/posix/spawn_posix.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// A private PulseAudio daemon with one null sink marked as a headset, on its own
// socket directory; the test process talks to it through PULSE_SERVER.
class RealPulse : public ::testing::Test {
protected:
    ::tavrin::testing::TempDir tmp;
    std::unique_ptr<PosixChild> daemon;
    std::string server;

    void SetUp() override {
        if (!have_program("pulseaudio") || !have_program("pacat") || !have_program("pactl"))
            GTEST_SKIP() << "pulseaudio is not installed";
        const std::string dir = tmp.path().string();
        server = "unix:" + dir + "/native";
        SpawnOptions o;
        // With -n the default startup script is skipped, so the two modules loaded here are the
        // whole setup. An idle time of -1 keeps the daemon alive while no client is connected.
        o.argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--load=module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1",
                  "--load=module-null-sink sink_name=t rate=48000 channels=2 sink_properties=device.form_factor=headset"};
        // getenv may return null, which must not be turned into a string, hence the fallback.
        const char* path = std::getenv("PATH");
        o.env = std::vector<std::string>{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                         std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
        o.out = StdioMode::Null;
        o.err = StdioMode::Null;
        auto spawned = spawn_process(o);
        ASSERT_TRUE(spawned.ok()) << spawned.error();
        daemon = std::move(spawned).value();
        ::setenv("PULSE_SERVER", server.c_str(), 1);
        PulseAudioSystem probe(500ms);
        // The socket appears some time after the spawn, so it is polled: up to 100 pauses of 50
        // ms, about 5 s plus the probes themselves.
        for (int i = 0; i < 100 && !probe.deviceReachable(); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.deviceReachable()) << "private pulseaudio did not come up";
    }

    void TearDown() override {
        ::unsetenv("PULSE_SERVER");
        // TearDown also runs after a skipped or failed SetUp, when there may be no child. Waiting
        // after the kill reaps the process.
        if (daemon) {
            daemon->kill();
            daemon->wait();
        }
    }

    void pactl(std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        SpawnOptions o;
        o.argv = args;
        auto r = run_collect(o, 10s);
        ASSERT_TRUE(r.ok() && r->status.code == 0) << (r.ok() ? r->err : r.error());
    }
};

TEST_F(RealPulse, OutputKindFollowsTheDefaultSink) {
    // One object is used throughout, so it must notice each change of default sink and not keep
    // its first answer.
    PulseAudioSystem audio;
    EXPECT_EQ(audio.outputKind(), OutputKind::Headset);
    EXPECT_TRUE(audio.deviceReachable());
    pactl({"load-module", "module-null-sink", "sink_name=plain"});
    pactl({"set-default-sink", "plain"});
    EXPECT_EQ(audio.outputKind(), OutputKind::Unknown);  // no form factor, no port
    pactl({"load-module", "module-null-sink", "sink_name=spk", "sink_properties=device.form_factor=speaker"});
    pactl({"set-default-sink", "spk"});
    EXPECT_EQ(audio.outputKind(), OutputKind::Builtin);
}

TEST_F(RealPulse, CapturesWhatThePlayerPlays) {
    // 1.5 s of a 440 Hz tone at half scale, float stereo.
    std::vector<std::uint8_t> tone;
    // 72,000 frames at 48,000 Hz are 1.5 s; two 4-byte floats a frame make 576,000 bytes.
    for (int i = 0; i < 72000; ++i) {
        const float s = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
        for (int ch = 0; ch < 2; ++ch) {
            std::uint8_t b[4];
            std::memcpy(b, &s, 4);
            tone.insert(tone.end(), b, b + 4);
        }
    }
    write_bytes(tmp / "tone.raw", tone);

    std::vector<std::string> lines;
    SystemAudioCapture::Options options;
    options.log = [&](const std::string& l) { lines.push_back(l); };
    PulseAudioSystem audio;
    SystemAudioCapture cap(audio, [this] { return tmp / "data"; }, options);
    // Capture starts before playback, or the beginning of the tone would be missed.
    ASSERT_TRUE(cap.start("rec_pulse").ok());

    SpawnOptions play;
    play.argv = {"pacat", "--playback", "--device=t", "--format=float32le", "--rate=48000", "--channels=2",
                 (tmp / "tone.raw").string()};
    auto played = run_collect(play, 20s);
    ASSERT_TRUE(played.ok() && played->status.code == 0) << (played.ok() ? played->err : played.error());
    // pacat has exited by now, but its last buffers may still be on their way to the capture.
    std::this_thread::sleep_for(300ms);

    auto report = cap.stop();
    ASSERT_TRUE(report.has_value());
    EXPECT_GT(report->callbacks, 0u);
    EXPECT_GE(report->bytes, 48000u * 8);  // at least a second of stereo float
    // This bound is a Unix time in milliseconds from September 2020, so a count since boot would
    // fail.
    EXPECT_GT(report->firstSampleAtMs, 1600000000000u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[screen-audio/linux] 收尾: 轮询取到 ", 0), 0u) << lines[0];

    auto file = read_bytes(session_dir(tmp / "data", "rec_pulse") / "system.wav");
    ASSERT_EQ(file.size(), 44 + report->bytes);
    auto le32 = [&](std::size_t at) {
        // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an
        // int.
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
    };
    EXPECT_EQ(file[20], 3);  // IEEE float
    EXPECT_EQ(file[22], 2);
    EXPECT_EQ(le32(24), 48000u);
    EXPECT_EQ(le32(40), report->bytes);
    float peak = 0;
    for (std::size_t at = 44; at + 4 <= file.size(); at += 4) {
        float s;
        std::memcpy(&s, &file[at], 4);
        peak = std::max(peak, std::fabs(s));
    }
    // The tone peaks at 0.5, so the two bounds reject silence as well as a signal doubled to 1.0.
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 0.7f);
}

TEST(RealPulseAbsent, NoServerMeansUnknownAndDenied) {
    ::tavrin::testing::TempDir tmp;
    ::setenv("PULSE_SERVER", ("unix:" + (tmp / "nothing").string()).c_str(), 1);
    PulseAudioSystem audio(1s);
    EXPECT_EQ(audio.outputKind(), OutputKind::Unknown);
    EXPECT_FALSE(audio.deviceReachable());
    SystemAudioCapture cap(audio, [&] { return tmp / "data"; });
    // The result is checked only after the variable is cleared, since a failing ASSERT returns at
    // once and would leave it set for later tests.
    auto r = cap.start("s");
    ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("ENUM_CREATE: ", 0), 0u) << r.error();
    EXPECT_FALSE(cap.running());
}

}  // namespace
}  // namespace tavrin::recording
