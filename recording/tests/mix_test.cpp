/*
 * Checks how a session's chunks become one mixed file: first the functions that build filter
 * graphs and argument lists, then Mixer itself with a fake ffmpeg script run as a real child
 * process. Environment variables steer the script, which logs its arguments; runs() reads that
 * log, so tests can compare both the answer and what was started. A successful mix takes two runs,
 * a probe of the opening whose loudness may add a volume ramp, and then the mix. After each
 * fixture test TearDown checks that no work directory remains.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <future>

#include "recording/core/mix.h"
#include "recording/core/session_store.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::tavrin::testing::TempDir;

// The microphone filters without a ramp. The expected graphs share this text, so a change to the
// chain has to be made here and in the two literals that contain a ramp.
const std::string kChain = "aformat=channel_layouts=mono,speechnorm=e=12.5:r=0.0001:l=1";
// Both inputs are summed at their own level, as normalize=0 turns off scaling, and the longer one
// plays to its end.
const std::string kAmix = "amix=inputs=2:duration=longest:dropout_transition=0:normalize=0[a]";

// A positive offset delays the system track in milliseconds, a negative one cuts its start in
// seconds, so -1500 gives atrim=start=1.500 and -20 gives 0.020, and zero adds no filter. Muting
// comes after the shift, so muted ranges count in the time of the finished mix.
TEST(MixGraph, Table) {
    struct Case {
        bool system;
        std::int64_t offset;
        std::vector<MutedRange> muted;
        std::string graph;
    };
    // Ranges that are empty or reversed are dropped: {20,50} with {7,7} leaves one, and {9,3} with
    // {5,5} leaves no volume filter at all. Range times are printed with three decimals, so 3.0004
    // becomes 3.000. INT64_MIN needs its magnitude worked out without signed negation. Without a
    // system track, offset and ranges have no effect.
    const std::vector<Case> cases = {
        {false, 350, {{1, 2}}, "[0:a]" + kChain + "[a]"},
        {true, 350, {}, "[0:a]" + kChain + "[m];[1:a]adelay=350:all=1[s];[m][s]" + kAmix},
        {true, -1500, {}, "[0:a]" + kChain + "[m];[1:a]atrim=start=1.500,asetpts=PTS-STARTPTS[s];[m][s]" + kAmix},
        {true, -20, {}, "[0:a]" + kChain + "[m];[1:a]atrim=start=0.020,asetpts=PTS-STARTPTS[s];[m][s]" + kAmix},
        {true, INT64_MIN, {},
         "[0:a]" + kChain + "[m];[1:a]atrim=start=9223372036854775.808,asetpts=PTS-STARTPTS[s];[m][s]" + kAmix},
        {true, INT64_MAX, {}, "[0:a]" + kChain + "[m];[1:a]adelay=9223372036854775807:all=1[s];[m][s]" + kAmix},
        {true, 0, {{20, 50}, {7, 7}},
         "[0:a]" + kChain + "[m];[1:a]volume=0:enable='between(t,20.000,50.000)'[sm];[m][sm]" + kAmix},
        {true, 0, {{9, 3}, {5, 5}}, "[0:a]" + kChain + "[m];[m][1:a]" + kAmix},
        {true, 100, {{0.5, 1.25}, {2, 3.0004}},
         "[0:a]" + kChain + "[m];[1:a]adelay=100:all=1[s];[s]volume=0:enable='between(t,0.500,1.250)+between(t,2.000,3.000)'[sm];[m][sm]" + kAmix},
    };
    for (const auto& c : cases) EXPECT_EQ(build_filter_graph(kChain, c.system, c.offset, c.muted), c.graph);
}

TEST(MixGraph, MicChainWithAndWithoutRamp) {
    EXPECT_EQ(build_mic_chain(std::nullopt), kChain);
    // The ramp goes after the reduction to mono and before speechnorm, so the normaliser already
    // sees the lifted opening.
    EXPECT_EQ(build_mic_chain(std::string("volume=X")), "aformat=channel_layouts=mono,volume=X,speechnorm=e=12.5:r=0.0001:l=1");
}

TEST(MixArgv, ProbeAndMix) {
    // The probe covers at most the first 12 seconds, as mono 16-bit samples at 8000 Hz, which is
    // up to 192000 bytes of audio.
    EXPECT_EQ(probe_argv("ff", "m.webm", "p.wav"),
              (std::vector<std::string>{"ff", "-hide_banner", "-loglevel", "error", "-i", "m.webm", "-t", "12", "-ac", "1",
                                        "-ar", "8000", "-acodec", "pcm_s16le", "-y", "p.wav"}));
    EXPECT_EQ(mix_argv("ff", "m.webm", std::nullopt, "G", "o.m4a"),
              (std::vector<std::string>{"ff", "-hide_banner", "-loglevel", "error", "-i", "m.webm", "-filter_complex", "G",
                                        "-map", "[a]", "-c:a", "aac", "-b:a", "128k", "-y", "o.m4a"}));
    // Input order matters: the graph calls the microphone [0:a] and the system track [1:a], so the
    // system file has to be the second -i.
    EXPECT_EQ(mix_argv("ff", "m.webm", std::string("s.wav"), "G", "o.m4a"),
              (std::vector<std::string>{"ff", "-hide_banner", "-loglevel", "error", "-i", "m.webm", "-i", "s.wav",
                                        "-filter_complex", "G", "-map", "[a]", "-c:a", "aac", "-b:a", "128k", "-y",
                                        "o.m4a"}));
}

// The runner against the fake ffmpeg script.
class MixRunnerTest : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it.
    TempDir tmp;
    fs::path data = tmp / "data";
    fs::path temp = tmp / "t";
    fs::path log = tmp / "ffmpeg.log";
    // Optional, and read again for each mix, so a test can take the path away or replace it.
    std::optional<std::string> ffmpeg = std::string(TAVRIN_FAKE_FFMPEG);
    PosixProcessRunner runner;
    // Long enough that a time limit plays no part unless a test lowers it.
    std::chrono::milliseconds limit{std::chrono::minutes(30)};
    // Writes chunks to the same data directory that the Mixer reads.
    SessionStore store{[this] { return data; }};

    // The child process inherits these variables, so they must be set before a mix starts. Setting
    // all three here also clears what an earlier test may have left.
    void SetUp() override {
        ::setenv("FAKE_FFMPEG_LOG", log.c_str(), 1);
        ::setenv("FAKE_FFMPEG_MODE", "ok", 1);
        ::unsetenv("FAKE_PROBE_WAV");
    }
    void TearDown() override {
        ::unsetenv("FAKE_FFMPEG_LOG");
        ::unsetenv("FAKE_FFMPEG_MODE");
        ::unsetenv("FAKE_PROBE_WAV");
        // Every path removes its work directory.
        if (fs::exists(temp)) {
            // The directory may be missing when a mix failed early. A test that puts its own
            // entries there has to remove them before this check.
            EXPECT_TRUE(fs::is_empty(temp)) << "work directory left behind";
        }
    }

    // A new Mixer for each call picks up the current ffmpeg and limit. The runner is shared
    // between calls, so cancelling it reaches a running mix and also later ones.
    Result<std::vector<std::uint8_t>> mix(MixRequest r) {
        Mixer m(Mixer::Deps{[this] { return data; }, [this] { return temp; }, [this] { return ffmpeg; }, &runner, limit});
        return m.mix(r);
    }

    // Arguments of each ffmpeg run, as the fake logged them.
    std::vector<std::vector<std::string>> runs() {
        // Starts with one empty run, and each --END-- line opens another, so the last entry is a
        // run that has not begun: two logged runs give three entries, and the final pop leaves
        // two. With no log file the result is empty.
        std::vector<std::vector<std::string>> out(1);
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "--END--") {
                out.emplace_back();
            } else {
                out.back().push_back(line);
            }
        }
        out.pop_back();
        return out;
    }

    // Chunk 1 is written first, so the mixes start from files that did not arrive in order.
    void addChunks(const std::string& id) {
        ASSERT_TRUE(store.writeChunk(id, 1, bytes_of("BB")).ok());
        ASSERT_TRUE(store.writeChunk(id, 0, bytes_of("AA")).ok());
    }
};

TEST_F(MixRunnerTest, MicrophoneOnlyWithoutRamp) {
    addChunks("s1");
    // The offset and the muted range are given on purpose: without a system track neither may show
    // up in the graph.
    auto r = mix({"s1", std::nullopt, 999, {{1, 2}}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, bytes_of("fake-m4a"));
    auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    // Index 0 is the program, 1 to 3 are the common flags and 4 is -i, so 5 is the input file. The
    // end of the work directory's name is not known in advance, so the expected arguments are
    // built from the logged path.
    const std::string mic = all[0][5];
    const std::string work = fs::path(mic).parent_path().string();
    EXPECT_EQ(fs::path(mic).filename(), "mic.webm");
    EXPECT_EQ(fs::path(work).parent_path(), temp);
    EXPECT_EQ(fs::path(work).filename().string().rfind("tavrin-mix-" + std::to_string(::getpid()) + "-s1-", 0), 0u);
    // The closing stdin-bytes:0 line shows that the child found its standard input empty.
    EXPECT_EQ(all[0], (std::vector<std::string>{TAVRIN_FAKE_FFMPEG, "-hide_banner", "-loglevel", "error", "-i", mic, "-t",
                                                "12", "-ac", "1", "-ar", "8000", "-acodec", "pcm_s16le", "-y",
                                                work + "/probe.wav", "stdin-bytes:0"}));
    EXPECT_EQ(all[1], (std::vector<std::string>{TAVRIN_FAKE_FFMPEG, "-hide_banner", "-loglevel", "error", "-i", mic,
                                                "-filter_complex", "[0:a]" + kChain + "[a]", "-map", "[a]", "-c:a", "aac",
                                                "-b:a", "128k", "-y", work + "/mixed.m4a", "stdin-bytes:0"}));
}

TEST_F(MixRunnerTest, ProbeWithFfmpegHeaderGivesRampInGraph) {
    addChunks("s1");
    // 48 windows of a quarter second fill the 12-second probe. Just the first is 20 dB below the
    // rest, and its lift is held at 12 dB: 10^(12/20) is 3.9811, so 2.9811 is added to the base of
    // 1.
    std::vector<double> levels(48, -20);
    levels[0] = -40;
    // A LIST chunk comes before the samples, so the expected ramp also depends on the mixer
    // finding where the data really begins.
    write_bytes(tmp / "probe.wav", wav_with_list(samples_at_levels(levels)));
    ::setenv("FAKE_PROBE_WAV", (tmp / "probe.wav").c_str(), 1);
    auto r = mix({"s1", std::nullopt, 0, {}});
    ASSERT_TRUE(r.ok()) << r.error();
    auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1][7], "[0:a]aformat=channel_layouts=mono,volume=volume='1+between(t,0.00,0.25)*2.9811':eval=frame,"
                         "speechnorm=e=12.5:r=0.0001:l=1[a]");
}

TEST_F(MixRunnerTest, OwnSystemTrackIsAcceptedInAnyEquivalentSpelling) {
    addChunks("s1");
    const fs::path own = session_dir(data, "s1") / "system.wav";
    write_text(own, "RIFF");
    for (const std::string& given : std::vector<std::string>{own.string(), (session_dir(data, "s1") / "." / "system.wav").string(),
                                    (session_dir(data, "s1") / ".." / "s1" / "system.wav").string()}) {
        // A fresh log makes runs() count this mix alone.
        fs::remove(log);
        auto r = mix({"s1", given, 350, {}});
        ASSERT_TRUE(r.ok()) << given << ": " << r.error();
        auto all = runs();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1][6], "-i");
        // ffmpeg is given the resolved path, not the caller's spelling, so the file that was
        // checked is the file it opens. The extra input also moves the graph from index 7 to 9.
        EXPECT_EQ(all[1][7], fs::weakly_canonical(own).string());
        EXPECT_EQ(all[1][9], "[0:a]" + kChain + "[m];[1:a]adelay=350:all=1[s];[m][s]" + kAmix);
    }
    // An empty path means no system track.
    fs::remove(log);
    ASSERT_TRUE(mix({"s1", std::string(), 350, {}}).ok());
    EXPECT_EQ(runs()[1][7], "[0:a]" + kChain + "[a]");
}

TEST_F(MixRunnerTest, ForeignSystemPathsAreRefusedBeforeAnything) {
    addChunks("s1");
    addChunks("s2");
    write_text(session_dir(data, "s2") / "system.wav", "RIFF");
    write_text(tmp / "secret.txt", "x");
    // The link in s3 has the expected name and place but points outside the session, so comparing
    // the path as text would accept it. The session also gets chunks, to leave the path as the
    // sole reason for refusal.
    fs::create_directories(session_dir(data, "s3"));
    fs::create_symlink(tmp / "secret.txt", session_dir(data, "s3") / "system.wav");
    addChunks("s3");
    // ffmpeg understands concat: and http: as input protocols, so such strings must be stopped
    // before they reach its command line. A bare file name and the session directory itself are
    // refused as well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s1", (session_dir(data, "s2") / "system.wav").string()},  // another session's track
        {"s1", (tmp / "secret.txt").string()},
        {"s1", "concat:" + (session_dir(data, "s1") / "system.wav").string()},
        {"s1", "http://127.0.0.1:9/x.wav"},
        {"s1", "system.wav"},
        {"s1", session_dir(data, "s1").string()},
        {"s3", (session_dir(data, "s3") / "system.wav").string()},  // a link out of the session
    };
    for (const auto& [id, path] : cases) {
        auto r = mix({id, path, 0, {}});
        EXPECT_EQ(r.ok() ? "" : r.error(), "MIX_BAD_SYSTEM_PATH: 系统音轨路径无效") << path;
    }
    EXPECT_FALSE(fs::exists(log));  // ffmpeg never ran
}

TEST_F(MixRunnerTest, FailuresInOrder) {
    EXPECT_EQ(mix({"***", std::nullopt, 0, {}}).error(), "INVALID_SESSION_ID");
    EXPECT_EQ(mix({"nosuch", std::nullopt, 0, {}}).error(), "read_dir failed: No such file or directory");
    fs::create_directories(session_dir(data, "empty"));
    // ffmpeg is taken away before the empty session is mixed, yet the missing chunks are reported:
    // the parts are checked before the program is looked for.
    ffmpeg.reset();
    EXPECT_EQ(mix({"empty", std::nullopt, 0, {}}).error(), "CONCAT_NO_PARTS: 会话目录下没有任何分片");
    addChunks("s1");
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_NO_FFMPEG: 找不到随包 ffmpeg(路径 '')");
    ffmpeg = "";
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_NO_FFMPEG: 找不到随包 ffmpeg(路径 '')");
    // A path that is not valid UTF-8 is shown as empty in the message, just like no path and an
    // empty path above.
    ffmpeg = std::string("\xFF/ffmpeg");
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_NO_FFMPEG: 找不到随包 ffmpeg(路径 '')");
    ffmpeg = (tmp / "missing" / "ffmpeg").string();
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(),
              "MIX_NO_FFMPEG: 找不到随包 ffmpeg(路径 '" + (tmp / "missing" / "ffmpeg").string() + "')");
    ffmpeg = tmp.path().string();  // a directory exists there: found, but cannot be started
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_SPAWN: 起 ffmpeg 失败: Permission denied");
    // No case got as far as running the script, so it wrote no log.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(MixRunnerTest, FailedMixReportsFirst300CharactersOfStderr) {
    addChunks("s1");
    ::setenv("FAKE_FFMPEG_MODE", "fail", 1);
    auto r = mix({"s1", std::nullopt, 0, {}});
    ASSERT_FALSE(r.ok());
    std::string expected;
    // Forty pieces of 8 characters make 320, enough to pass the limit of 300.
    for (int i = 0; i < 40; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "错误信息行%02d;", i);
        expected += buf;
    }
    // Each piece is 8 characters: 300 characters end inside the 38th, after 4 of them.
    const std::string prefix = "MIX_FAILED: ";
    ASSERT_EQ(r.error().rfind(prefix, 0), 0u);
    const std::string body = r.error().substr(prefix.size());
    std::size_t chars = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped.
    for (unsigned char c : body) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 300u);
    EXPECT_EQ(expected.rfind(body, 0), 0u);
    // Four characters of three bytes each make up the last 12 bytes, so the cut fell between
    // characters and not inside one.
    EXPECT_EQ(body.substr(body.size() - 12), "错误信息");
}

TEST_F(MixRunnerTest, EmptyResultAndTimeout) {
    addChunks("s1");
    ::setenv("FAKE_FFMPEG_MODE", "empty", 1);
    // An output file without content is an error even though ffmpeg itself did not report a
    // failure.
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_EMPTY: 混音产物为空");
    ::setenv("FAKE_FFMPEG_MODE", "hang", 1);
    limit = std::chrono::milliseconds(300);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_FAILED: timeout");
    // The bound shows that the hanging child was ended at the limit and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(MixRunnerTest, ExitCancelsARunningMixAtOnce) {
    addChunks("s1");
    ::setenv("FAKE_FFMPEG_MODE", "hang", 1);
    const fs::path pids = log.string() + ".pids";
    // The mix blocks its caller until ffmpeg ends, so it runs on another thread while this one
    // cancels it.
    auto running = std::async(std::launch::async, [this] { return mix({"s1", std::nullopt, 0, {}}); });
    // Polls for up to 500 times 10 ms, about 5 s, then asks once more so that a condition met
    // during the last sleep still counts.
    const auto waitFor = [](auto done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    // The file can exist before the number is written, hence the size check.
    ASSERT_TRUE(waitFor([&] { return fs::exists(pids) && fs::file_size(pids) > 0; })) << "ffmpeg never started";
    const auto pidBytes = read_bytes(pids);
    // The pid of a process started by the script. Signal 0 below delivers nothing; kill just fails
    // once no such process is left.
    const int helper = std::stoi(std::string(pidBytes.begin(), pidBytes.end()));
    const auto began = std::chrono::steady_clock::now();
    runner.cancelAll();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the mix kept running for its 30-minute limit";
    EXPECT_EQ(running.get().error(), "MIX_FAILED: cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    // Its whole process group is gone (ffmpeg's own children too).
    EXPECT_TRUE(waitFor([&] { return ::kill(helper, 0) != 0; })) << helper;
    // Nothing starts any more; TearDown checks that no work directory is left.
    const auto runsBefore = runs().size();
    // Cancelling is lasting: a later mix on the same runner fails at once, and the unchanged run
    // count shows that no child was started for it.
    EXPECT_EQ(mix({"s1", std::nullopt, 0, {}}).error(), "MIX_FAILED: cancelled");
    EXPECT_EQ(runs().size(), runsBefore);
}

TEST_F(MixRunnerTest, HostileIdCannotMoveTheWorkDirectory) {
    fs::create_directories(tmp / "victim");
    write_text(tmp / "victim" / "keep.txt", "precious");
    // Used unchanged in a path, this id would climb out of the work area into victim. The ten
    // characters between x and victim, slashes and dots, each become an underscore, which leaves a
    // single directory name.
    const std::string id = "x/../../../victim";
    addChunks(id);
    auto r = mix({id, std::nullopt, 0, {}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_bytes(tmp / "victim" / "keep.txt"), bytes_of("precious"));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "victim"), fs::directory_iterator()), 1);
    // Two levels above the input file lies temp, so the work directory sits directly inside it.
    EXPECT_EQ(fs::path(runs()[0][5]).parent_path().parent_path(), temp);
    EXPECT_NE(runs()[0][5].find("-" + sanitise_session_id(id) + "-"), std::string::npos);
    EXPECT_EQ(sanitise_session_id(id), "x__________victim");
}

TEST_F(MixRunnerTest, PlantedLinkAtThePredictableNameIsNotFollowed) {
    fs::create_directories(tmp / "victim");
    write_text(tmp / "victim" / "keep.txt", "precious");
    addChunks("s1");
    fs::create_directories(temp);
    // This is the work directory's name without the part that follows the session id. A mixer that
    // used the bare name would write through the link into victim.
    const fs::path planted = temp / ("tavrin-mix-" + std::to_string(::getpid()) + "-s1");
    fs::create_directory_symlink(tmp / "victim", planted);
    auto r = mix({"s1", std::nullopt, 0, {}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The link must survive too: the mix neither replaces it nor removes it when cleaning up.
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "victim"), fs::directory_iterator()), 1);
    // Removes the link and not its target; TearDown expects temp to be empty.
    fs::remove(planted);
}

}  // namespace
}  // namespace tavrin::recording
