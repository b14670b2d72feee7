/*
 * Tests the system audio capture against a scripted device, and checks both the stop report and
 * the bytes of the WAV file on disk. A test queues Steps in FakeDevice, the capture takes them
 * through FakeSource, and waitDrained holds the test until the queue is empty. The device is
 * shared by the test and the capture, so its queue is guarded by a mutex. In each test the capture
 * is a local object, so it is destroyed before the fixture's device, log lines and temporary
 * directory that it uses.
 */
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "recording/core/capture.h"
#include "recording/core/session_store.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::tavrin::testing::TempDir;

// One scripted step of the fake device.
struct Step {
    // With fail set, frames is still announced beforehand, so a test can tell which size the
    // failed request was for.
    Step(std::uint32_t f, bool s, std::uint8_t v, std::optional<std::int32_t> fail = std::nullopt)
        : frames(f), silent(s), fill(v), failStatus(fail) {}
    // Must be above zero: a step of 0 frames would look like "nothing ready" from
    // nextPacketFrames.
    std::uint32_t frames;
    bool silent;
    std::uint8_t fill;
    std::optional<std::int32_t> failStatus;  // taking this packet fails
};

struct FakeDevice {
    std::mutex m;
    std::deque<Step> steps;
    std::size_t taken = 0;
    bool stopped = false;

    void push(std::vector<Step> s) {
        std::lock_guard l(m);
        for (auto& x : s) steps.push_back(x);
    }
    // True as soon as the last step has been taken, which is before its bytes have reached the
    // file.
    bool drained() {
        std::lock_guard l(m);
        return steps.empty();
    }
};

// Plays the queued steps as a device would. It keeps only a reference to the device, so a test can
// still inspect the device after the source is gone.
class FakeSource final : public LoopbackSource {
public:
    FakeSource(FakeDevice& d, SampleFormat f) : dev_(d), format_(f) {}
    SampleFormat format() const override { return format_; }
    std::optional<std::uint32_t> nextPacketFrames() override {
        std::lock_guard l(dev_.m);
        return dev_.steps.empty() ? 0 : dev_.steps.front().frames;
    }
    Packet takePacket() override {
        std::lock_guard l(dev_.m);
        // Relies on nextPacketFrames having reported a step just before, as front() on an empty
        // queue is undefined.
        Step s = dev_.steps.front();
        dev_.steps.pop_front();
        ++dev_.taken;
        Packet p;
        // A failed step is used up as well, so the next call moves on to the following one.
        if (s.failStatus) {
            p.status = *s.failStatus;
            return p;
        }
        // The buffer is a member so that the packet's pointer stays valid after the return; the
        // next successful take overwrites it.
        buf_.assign(static_cast<std::size_t>(s.frames) * format_.channels * 4, s.fill);
        p.ok = true;
        p.frames = s.frames;
        p.silent = s.silent;
        p.data = s.silent ? nullptr : buf_.data();
        return p;
    }
    void releasePacket() override {}
    // Sleeps 1 ms whatever was asked for, so newly queued steps are noticed quickly.
    void idle(std::chrono::milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void stop() override {
        std::lock_guard l(dev_.m);
        dev_.stopped = true;
    }

private:
    FakeDevice& dev_;
    SampleFormat format_;
    std::vector<std::uint8_t> buf_;
};

class FakeAudio final : public AudioSystem {
public:
    FakeDevice device;
    SampleFormat format{3, 32, 2, 48000};
    std::optional<std::string> openError;
    // Makes openLoopback wait with no limit of its own; it ends only when the caller sets the
    // cancel flag.
    bool hangUntilCancelled = false;
    std::atomic<bool> sawCancel{false};

    OutputKind outputKind() override { return OutputKind::Headset; }
    bool deviceReachable() override { return true; }
    Result<std::unique_ptr<LoopbackSource>> openLoopback(const std::atomic<bool>& cancel) override {
        if (hangUntilCancelled) {
            while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Set before returning, so a test that finds it true knows the opening thread got past
            // the wait.
            sawCancel = true;
            return Error{"START: cancelled"};
        }
        if (openError) return Error{*openError};
        return std::unique_ptr<LoopbackSource>(std::make_unique<FakeSource>(device, format));
    }
    std::string backendTag() const override { return "linux"; }
};

std::uint32_t le32_at(const std::vector<std::uint8_t>& v, std::size_t at) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
    // otherwise reach the sign bit of an int.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}
std::uint16_t le16_at(const std::vector<std::uint8_t>& v, std::size_t at) {
    return static_cast<std::uint16_t>(v[at] | v[at + 1] << 8);
}

class CaptureTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path data = tmp / "data";
    FakeAudio audio;
    std::vector<std::string> lines;
    std::mutex linesMutex;
    SystemAudioCapture::Options options() {
        SystemAudioCapture::Options o;
        o.log = [this](const std::string& l) {
            // The log callback may run on a thread other than the test's, hence the lock.
            std::lock_guard g(linesMutex);
            lines.push_back(l);
        };
        return o;
    }
    fs::path track(const std::string& id) { return session_dir(data, id) / "system.wav"; }
    void waitDrained() {
        // Polls up to 2000 times with 1 ms sleeps, so a stuck capture fails the test after roughly
        // two seconds or more instead of hanging it.
        for (int i = 0; i < 2000 && !audio.device.drained(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A failure here leaves only this helper; the calling test carries on and reports its own
        // mismatches too.
        ASSERT_TRUE(audio.device.drained());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last packet's write
    }
};

// Stereo at 4 bytes a sample gives 8 bytes a frame and 48000 * 8 = 384000 bytes a second; the RIFF
// size is 1920000 + 36.
TEST(CaptureHeader, FloatWavHeaderLayout) {
    auto h = float_wav_header(2, 48000, 1920000);
    std::vector<std::uint8_t> v(h.begin(), h.end());
    EXPECT_EQ(std::memcmp(v.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32_at(v, 4), 1920036u);
    EXPECT_EQ(std::memcmp(v.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32_at(v, 16), 16u);
    EXPECT_EQ(le16_at(v, 20), 3);
    EXPECT_EQ(le16_at(v, 22), 2);
    EXPECT_EQ(le32_at(v, 24), 48000u);
    EXPECT_EQ(le32_at(v, 28), 384000u);
    EXPECT_EQ(le16_at(v, 32), 8);
    EXPECT_EQ(le16_at(v, 34), 32);
    EXPECT_EQ(std::memcmp(v.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32_at(v, 40), 1920000u);
}

// The status is printed as 32-bit two's complement, so -5 reads 0xFFFFFFFB, while the JSON keeps
// it as a signed decimal. The JSON comparison also fixes the order of the keys, which is not
// alphabetical.
TEST(CaptureHeader, SummaryLine) {
    EXPECT_EQ(capture_summary_line("linux", 3, 960, -5, 256),
              "[screen-audio/linux] 收尾: 轮询取到 3 次, 写入 960 字节, 取值状态 0xFFFFFFFB, 上游要求 256 帧");
    StopReport r{"/p/system.wav", 5, 6, 7, -1, 8};
    EXPECT_EQ(r.toJson().dump(),
              R"({"path":"/p/system.wav","first_sample_at_ms":5,"bytes":6,"callbacks":7,"last_status":-1,"last_needed":8})");
}

// Each packet is 480 frames * 8 bytes = 3840 bytes, so three make 11520. The silent one counts
// like the others and must appear as zeros, which keeps later audio at its right time in the
// track.
TEST_F(CaptureTest, DataAndSilentPacketsAreWrittenAndCounted) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    audio.device.push({{480, false, 0x11}, {480, true, 0}, {480, false, 0x22}});
    // Taken from the system clock, not the steady one, because the report gives the first sample's
    // time in milliseconds since the epoch.
    const auto before = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    ASSERT_TRUE(cap.start("rec_1").ok());
    EXPECT_TRUE(cap.running());
    waitDrained();
    auto r = cap.stop();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, track("rec_1").string());
    EXPECT_EQ(r->bytes, 3u * 480 * 8);
    EXPECT_EQ(r->callbacks, 3u);
    EXPECT_EQ(r->lastStatus, 0);
    EXPECT_GE(r->firstSampleAtMs, before);
    EXPECT_FALSE(cap.running());
    auto file = read_bytes(track("rec_1"));
    ASSERT_EQ(file.size(), 44u + 3 * 3840);
    EXPECT_EQ(le32_at(file, 40), 3u * 3840);
    EXPECT_EQ(le32_at(file, 4), 3u * 3840 + 36);
    EXPECT_EQ(file[44], 0x11);
    // The first and last bytes of the second packet, at offsets 3884 and 7723, show that silence
    // fills its whole span.
    EXPECT_EQ(file[44 + 3840], 0x00);
    EXPECT_EQ(file[44 + 2 * 3840 - 1], 0x00);
    EXPECT_EQ(file[44 + 2 * 3840], 0x22);
    EXPECT_TRUE(audio.device.stopped);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[screen-audio/linux] 收尾: 轮询取到 3 次, 写入 11520 字节, 取值状态 0x00000000, 上游要求 0 帧");
}

// A capture that received no packet still leaves a readable file: the 44-byte header alone, with
// length 0 and a first-sample time of 0.
TEST_F(CaptureTest, NothingArrivingLeavesEmptyTrack) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    ASSERT_TRUE(cap.start("s").ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto r = cap.stop();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes, 0u);
    EXPECT_EQ(r->callbacks, 0u);
    EXPECT_EQ(r->firstSampleAtMs, 0u);
    auto file = read_bytes(track("s"));
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(le32_at(file, 40), 0u);
}

// The failed take is not counted as a callback, but its status and its 256 frames stay in the
// report even though a good packet follows. That packet adds 10 * 8 = 80 bytes.
TEST_F(CaptureTest, FailedBufferRequestIsRecorded) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    audio.device.push({{256, false, 0, -5}, {10, false, 0x33}});
    ASSERT_TRUE(cap.start("s").ok());
    waitDrained();
    auto r = cap.stop();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->lastStatus, -5);
    EXPECT_EQ(r->lastNeeded, 256u);
    EXPECT_EQ(r->callbacks, 1u);
    EXPECT_EQ(r->bytes, 80u);
    EXPECT_EQ(lines.at(0), "[screen-audio/linux] 收尾: 轮询取到 1 次, 写入 80 字节, 取值状态 0xFFFFFFFB, 上游要求 256 帧");
}

// While one capture runs, a second start is refused for the same id and for a different one. After
// a stop, the same id may start again and the old track of 844 bytes is cut back to the bare
// header.
TEST_F(CaptureTest, SecondStartIsRefusedAndARestartReplacesTheTrack) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    audio.device.push({{100, false, 0x44}});
    ASSERT_TRUE(cap.start("s").ok());
    EXPECT_EQ(cap.start("s").error(), "ALREADY_CAPTURING: 已有一路系统音频在采集");
    EXPECT_EQ(cap.start("other").error(), "ALREADY_CAPTURING: 已有一路系统音频在采集");
    waitDrained();
    ASSERT_TRUE(cap.stop().has_value());
    EXPECT_EQ(read_bytes(track("s")).size(), 44u + 800);
    ASSERT_TRUE(cap.start("s").ok());
    auto r = cap.stop();
    EXPECT_EQ(r->bytes, 0u);
    EXPECT_EQ(read_bytes(track("s")).size(), 44u);
    // With no capture running, stop reports nothing, and repeating it changes nothing.
    EXPECT_FALSE(cap.stop().has_value());
    EXPECT_FALSE(cap.stop().has_value());
}

// Goes through the failures of start on one object, which has to be usable again after each of
// them; none may leave it running or write a summary line.
TEST_F(CaptureTest, StartFailures) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    EXPECT_EQ(cap.start("***").error(), "INVALID_SESSION_ID");
    // The id is checked before any directory is made.
    EXPECT_FALSE(fs::exists(data));

    audio.openError = "NO_DEVICE: No such entity";
    EXPECT_EQ(cap.start("s").error(), "NO_DEVICE: No such entity");
    EXPECT_FALSE(cap.running());
    audio.openError.reset();

    audio.format = {1, 16, 2, 48000};
    EXPECT_EQ(cap.start("s").error(), "UNSUPPORTED_FORMAT: 混音格式不是 32-bit float(tag=1, bits=16)");
    // The source had already been opened when its format was refused, so it has to be stopped.
    EXPECT_TRUE(audio.device.stopped);
    audio.format = {3, 32, 2, 48000};

    // Creates system.wav itself as a directory, so that opening it for writing fails.
    fs::create_directories(track("d"));  // a directory where the track goes
    EXPECT_EQ(cap.start("d").error(), "建系统音轨文件失败: Is a directory");

    EXPECT_FALSE(cap.running());
    EXPECT_TRUE(lines.empty());
}

// A plain file sits where a parent directory of the session is needed, so creating the session
// directory fails before a track exists.
TEST_F(CaptureTest, CreateDirFailureText) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    fs::create_directories(data);
    write_text(data / "recordings", "file");
    EXPECT_EQ(cap.start("s").error(), "screen_audio_start: create_dir_all failed: Not a directory");
}

TEST_F(CaptureTest, StartTimeoutCancelsAndJoins) {
    auto o = options();
    // Shortened to keep the test quick; the lower bound on elapsed time below has to match it.
    o.startTimeout = std::chrono::milliseconds(200);
    SystemAudioCapture cap(audio, [this] { return data; }, o);
    audio.hangUntilCancelled = true;
    const auto began = std::chrono::steady_clock::now();
    // The fake reports "START: cancelled" once it is released, but the caller must get the timeout
    // text instead.
    EXPECT_EQ(cap.start("s").error(), "START_TIMEOUT: 采集线程启动超时");
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
    EXPECT_TRUE(audio.sawCancel);  // the thread was joined after it saw the flag
    EXPECT_FALSE(cap.running());
}

// 250 packets of 960 frames are 240000 frames, or 5 seconds at 48000 Hz. At 8 bytes a frame that
// makes 1920000 bytes.
TEST_F(CaptureTest, FiveSecondsOfStereo48k) {
    SystemAudioCapture cap(audio, [this] { return data; }, options());
    audio.device.push(std::vector<Step>(250, Step{960, false, 0x01}));
    ASSERT_TRUE(cap.start("s").ok());
    waitDrained();
    auto r = cap.stop();
    EXPECT_EQ(r->bytes, 5u * 48000 * 8);
    auto file = read_bytes(track("s"));
    EXPECT_EQ(file.size(), 44u + 5 * 48000 * 8);
    EXPECT_EQ(le32_at(file, 28), 384000u);
    EXPECT_EQ(le16_at(file, 32), 8);
    EXPECT_EQ(le32_at(file, 40), 1920000u);
}

// Two packets fill 960 of the 1000 bytes allowed, and a third would need 1440. The remaining 40
// bytes stay unused because packets are not split. All five still count as callbacks, while the
// header and file size cover only what was stored.
TEST_F(CaptureTest, SizeLimitKeepsTheFileValid) {
    auto o = options();
    o.maxDataBytes = 1000;
    SystemAudioCapture cap(audio, [this] { return data; }, o);
    audio.device.push(std::vector<Step>(5, Step{60, false, 0x05}));  // 480 bytes each
    ASSERT_TRUE(cap.start("s").ok());
    waitDrained();
    auto r = cap.stop();
    EXPECT_EQ(r->callbacks, 5u);
    EXPECT_EQ(r->bytes, 960u);
    auto file = read_bytes(track("s"));
    EXPECT_EQ(file.size(), 44u + 960);
    EXPECT_EQ(le32_at(file, 40), 960u);
}

// The inner scope ends the capture without a stop call, so its destructor has to write the final
// length of 100 * 8 = 800 bytes and the one summary line.
TEST_F(CaptureTest, DestroyingTheCaptureFinishesTheHeader) {
    {
        SystemAudioCapture cap(audio, [this] { return data; }, options());
        audio.device.push({{100, false, 0x66}});
        ASSERT_TRUE(cap.start("s").ok());
        waitDrained();
    }
    auto file = read_bytes(track("s"));
    EXPECT_EQ(file.size(), 44u + 800);
    EXPECT_EQ(le32_at(file, 40), 800u);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace tavrin::recording
