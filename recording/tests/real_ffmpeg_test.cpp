/*
 * Runs the mixer with an installed ffmpeg and checks the container, codec, duration and filter
 * text that come out. Each test has a synthetic microphone recording cut into numbered chunks in
 * the session store, then asks a fresh mixer to join them, with or without a system track. The
 * mixer gets a wrapper script in place of ffmpeg, so its arguments land in a log that the first
 * test searches. Store, mixer and log share one temporary directory.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "recording/core/mix.h"
#include "recording/core/session_store.h"
#include "shell/platform/posix/spawn_posix.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// A failure is recorded without stopping the test, and the caller gets an empty string. The
// message is the program's error output if it ran, otherwise the spawn error.
std::string run_ok(std::vector<std::string> argv) {
    SpawnOptions o;
    o.argv = std::move(argv);
    auto r = run_collect(o, 60s);
    if (!r.ok() || r->status.code != 0) {
        ADD_FAILURE() << o.argv[0] << " failed: " << (r.ok() ? r->err : r.error());
        return {};
    }
    return r->out;
}

// Debian's ffmpeg on a real session: an Opus/WebM microphone recording handed over
// in chunks, with a quiet first two seconds, and a float system track.
class RealFfmpegMix : public ::testing::Test {
protected:
    ::tavrin::testing::TempDir tmp;
    fs::path data = tmp / "data";
    fs::path wrapper = tmp / "ffmpeg";
    fs::path log = tmp / "ffmpeg.log";
    PosixProcessRunner runner;
    SessionStore store{[this] { return data; }};

    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!have_program("ffmpeg") || !have_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
        // Logs the arguments of each run, then runs the real program.
        std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" --END-- >>'" << log.string()
                               << "'\nexec ffmpeg \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
    }

    // The mixer holds the fixture's this pointer and the address of runner, so it must not outlive
    // the fixture.
    Mixer mixer() {
        return Mixer(Mixer::Deps{[this] { return data; }, [this] { return tmp / "t"; },
                                 [this] { return std::optional<std::string>(wrapper.string()); }, &runner});
    }

    void makeSession(const std::string& id) {
        const fs::path mic = tmp / "mic.webm";
        // With eval=frame the volume expression follows t; evaluated once, it could not change at
        // the two-second mark.
        run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=14:sample_rate=48000",
                "-af", "volume='if(lt(t,2),0.25,1)':eval=frame", "-c:a", "libopus", "-b:a", "64k", "-f", "webm", "-y",
                mic.string()});
        auto bytes = read_bytes(mic);
        ASSERT_GT(bytes.size(), 3000u);
        std::uint32_t seq = 0;
        // A 3,500-byte file would become chunks 0 to 3, the last of 500 bytes; min keeps that
        // slice inside the buffer.
        for (std::size_t at = 0; at < bytes.size(); at += 1000, ++seq) {
            std::vector<std::uint8_t> piece(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 1000));
            ASSERT_TRUE(store.writeChunk(id, seq, piece).ok());
        }
    }
};

TEST_F(RealFfmpegMix, MicAndSystemTrackBecomeOneAacFile) {
    makeSession("rec_real");
    const fs::path system = session_dir(data, "rec_real") / "system.wav";
    // The chunks must be stored first, because ffmpeg does not create the session directory it
    // writes into.
    run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=660:d=16:sample_rate=48000",
            "-ac", "2", "-c:a", "pcm_f32le", "-y", system.string()});

    // Only the range from 1 to 2 s reaches the filter; the one from 4 to 3 ends before it starts
    // and leaves no term there.
    auto r = mixer().mix({"rec_real", system.string(), 350, {{1, 2}, {4, 3}}});
    ASSERT_TRUE(r.ok()) << r.error();
    const fs::path out = tmp / "out.m4a";
    write_bytes(out, *r);
    ASSERT_GT(r->size(), 1000u);
    EXPECT_EQ(std::string(r->begin() + 4, r->begin() + 8), "ftyp");
    EXPECT_EQ(run_ok({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of",
                      "csv=p=0", out.string()}),
              "aac\n");
    const double duration = std::stod(run_ok({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                              "csv=p=0", out.string()}));
    // 16 s of tone after a 350 ms delay make 16.35 s. Without the delay the result would be near
    // 16.0, outside the tolerance.
    EXPECT_NEAR(duration, 16.35, 0.3);  // the longer input: the delayed system track

    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The probe ran with the fixed command line. Opus drops its 6.5 ms pre-skip,
    // so the 12 s probe of this file holds 95,996 samples: 47 complete windows,
    // one short of a ramp. The mix therefore runs with the plain chain.
    EXPECT_NE(all.find("-t\n12\n-ac\n1\n-ar\n8000\n-acodec\npcm_s16le\n-y\n"), std::string::npos) << all;
    EXPECT_NE(all.find("[0:a]aformat=channel_layouts=mono,speechnorm=e=12.5:r=0.0001:l=1[m];"), std::string::npos)
        << all;
    EXPECT_NE(all.find("[1:a]adelay=350:all=1[s];[s]volume=0:enable='between(t,1.000,2.000)'[sm];[m][sm]amix"),
              std::string::npos)
        << all;
    // is_empty throws on a missing path, so the work directory must exist as well as hold no
    // leftovers.
    EXPECT_TRUE(fs::is_empty(tmp / "t"));
}

TEST_F(RealFfmpegMix, MicrophoneAloneAndMissingSystemFile) {
    makeSession("rec_mic");
    auto r = mixer().mix({"rec_mic", std::nullopt, 0, {}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::string(r->begin() + 4, r->begin() + 8), "ftyp");

    const fs::path missing = session_dir(data, "rec_mic") / "system.wav";
    auto failed = mixer().mix({"rec_mic", missing.string(), 0, {}});
    ASSERT_FALSE(failed.ok());
    // rfind from position 0 is a prefix test: the error code has to open the message.
    EXPECT_EQ(failed.error().rfind("MIX_FAILED: ", 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
    EXPECT_TRUE(fs::is_empty(tmp / "t"));
}

}  // namespace
}  // namespace tavrin::recording
