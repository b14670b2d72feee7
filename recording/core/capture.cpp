/*
 * Records the system's audio output to a session's WAV file on a dedicated thread. start()
 * launches the thread and waits for a single report through a promise, so the caller learns
 * whether the source and the file could be opened. After that the two sides share an atomic stop
 * flag and atomic counters. stop() takes the running state out under the mutex, sets the flag,
 * joins the thread and turns the counters into its answer.
 */
#include "recording/core/capture.h"

#include <cstdio>
#include <future>
#include <iostream>
#include <vector>

#include "recording/core/session_store.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

nlohmann::ordered_json StopReport::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = path;
    j["first_sample_at_ms"] = firstSampleAtMs;
    j["bytes"] = bytes;
    j["callbacks"] = callbacks;
    j["last_status"] = lastStatus;
    j["last_needed"] = lastNeeded;
    return j;
}

std::string capture_summary_line(std::string_view backendTag, std::uint64_t callbacks, std::uint64_t bytes,
                                 std::int32_t lastStatus, std::uint64_t lastNeeded) {
    char status[16];
    // The cast prints a negative status as its 32-bit pattern, so -1 becomes FFFFFFFF.
    std::snprintf(status, sizeof status, "%08X", static_cast<std::uint32_t>(lastStatus));
    return "[screen-audio/" + std::string(backendTag) + "] 收尾: 轮询取到 " + std::to_string(callbacks) + " 次, 写入 " +
           std::to_string(bytes) + " 字节, 取值状态 0x" + status + ", 上游要求 " + std::to_string(lastNeeded) + " 帧";
}

namespace {

std::uint64_t unix_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives 0, which capture_loop treats as no time.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// What the thread needs, handed over by value. audio is not owned, so the AudioSystem must outlive
// the SystemAudioCapture, whose destructor joins the thread.
struct ThreadArgs {
    AudioSystem* audio;
    fs::path path;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<CaptureStats> stats;
    std::shared_ptr<std::promise<std::string>> report;
    std::uint64_t maxDataBytes;
    std::function<void(const std::string&)> log;
};

// Polls the source until the stop flag is set. The flag is tested between drains, not inside one,
// so a drain under way continues until the source is empty or fails.
void capture_loop(LoopbackSource& source, FloatWavWriter& writer, const SampleFormat& format, const ThreadArgs& a) {
    CaptureStats& stats = *a.stats;
    std::vector<std::uint8_t> zeros;
    // Four bytes per float sample: two channels make 8-byte frames, so a packet of 480 frames is
    // 3840 bytes.
    const std::size_t frameBytes = static_cast<std::size_t>(format.channels) * 4;

    auto writePacket = [&](const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        std::uint64_t expected = 0;
        const std::uint64_t now = unix_now_ms();
        // Swaps the time in only while the field is still 0, so the first non-empty packet sets it
        // and later ones leave it alone.
        if (now != 0) stats.firstSampleAtMs.compare_exchange_strong(expected, now);
        if (writer.append(data, size) == FloatWavWriter::Append::Written) stats.bytes += size;
    };

    while (!a.stop->load()) {
        auto frames = source.nextPacketFrames();
        if (!frames || *frames == 0) {
            source.idle(std::chrono::milliseconds(10));
            continue;
        }
        while (*frames != 0) {
            Packet packet = source.takePacket();
            // A failed take is not released. Its status and the frame count that was announced are
            // kept for the report.
            if (!packet.ok) {
                stats.lastStatus = packet.status;
                stats.lastNeeded = *frames;
                break;
            }
            ++stats.callbacks;
            const std::size_t size = static_cast<std::size_t>(packet.frames) * frameBytes;
            // Silence is written as zero samples rather than skipped, or later sound would move
            // forward in the file.
            if (packet.silent || packet.data == nullptr) {
                if (zeros.size() < size) zeros.resize(size, 0);
                writePacket(zeros.data(), size);
            } else {
                writePacket(packet.data, size);
            }
            source.releasePacket();
            frames = source.nextPacketFrames();
            if (!frames) break;
        }
    }
}

// Each early return reports its error text, and "started" is sent after the header is written, so
// start() does not succeed before the file has one.
void capture_thread(ThreadArgs a) {
    try {
        auto opened = a.audio->openLoopback(*a.stop);
        if (!opened) {
            a.report->set_value(opened.error());
            return;
        }
        std::unique_ptr<LoopbackSource> source = std::move(opened).value();
        const SampleFormat format = source->format();
        if (!format.isFloat32()) {
            source->stop();
            a.report->set_value("UNSUPPORTED_FORMAT: 混音格式不是 32-bit float(tag=" + std::to_string(format.formatTag) +
                                ", bits=" + std::to_string(format.bitsPerSample) + ")");
            return;
        }
        FloatWavWriter writer(a.maxDataBytes);
        if (auto r = writer.open(a.path); !r) {
            source->stop();
            a.report->set_value("建系统音轨文件失败: " + r.error());
            return;
        }
        if (auto r = writer.writeInitialHeader(format.channels, format.sampleRate); !r) {
            source->stop();
            a.report->set_value("写 WAV 头失败: " + r.error());
            return;
        }
        a.report->set_value("started");

        capture_loop(*source, writer, format, a);

        source->stop();
        const CaptureStats& s = *a.stats;
        writer.finish(s.bytes.load());
        // The log callback runs on this thread, and stop() does not return until it has finished.
        a.log(capture_summary_line(a.audio->backendTag(), s.callbacks, s.bytes, s.lastStatus, s.lastNeeded));
    } catch (...) {
        // The starting command sees a thread that ended without reporting.
    }
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(AudioSystem& audio, std::function<fs::path()> dataDir, Options options)
    : audio_(audio), dataDir_(std::move(dataDir)), options_(std::move(options)) {
    // The thread calls log without testing it, and an empty std::function would throw.
    if (!options_.log) {
        options_.log = [](const std::string& line) {
            std::cout << line << std::endl;
        };
    }
}

SystemAudioCapture::~SystemAudioCapture() { (void)stop(); }

Result<void> SystemAudioCapture::start(std::string_view sessionId) {
    if (!is_valid_session_id(sessionId)) return Error{"INVALID_SESSION_ID"};
    const fs::path dir = session_dir(dataDir_(), sessionId);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{"screen_audio_start: create_dir_all failed: " + system_error_text(ec)};
    const fs::path path = dir / "system.wav";

    // Held through the whole start, so a concurrent stop waits for its outcome.
    std::lock_guard lock(mutex_);
    if (running_) return Error{"ALREADY_CAPTURING: 已有一路系统音频在采集"};

    const auto began = std::chrono::steady_clock::now();
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    auto stats = std::make_shared<CaptureStats>();
    auto report = std::make_shared<std::promise<std::string>>();
    std::future<std::string> reported = report->get_future();
    std::thread thread(capture_thread, ThreadArgs{&audio_, path, stopFlag, stats, std::move(report),
                                                  options_.maxDataBytes, options_.log});

    std::optional<std::string> outcome;
    // A thread that ends without reporting destroys its promise, which ends this wait early and
    // makes get() throw. outcome then stays empty and the call returns START_TIMEOUT before the
    // limit has passed.
    if (reported.wait_until(began + options_.startTimeout) == std::future_status::ready) {
        try {
            outcome = reported.get();
        } catch (const std::future_error&) {
            // ended without reporting
        }
    }
    if (outcome && *outcome == "started") {
        running_ = Running{path.string(), stopFlag, stats, std::move(thread)};
        return {};
    }
    if (outcome) {
        thread.join();
        return Error{*outcome};
    }
    // The thread may still be opening the source, which was handed this flag; if it gets as far as
    // the loop, it ends there. The join can take the call past startTimeout.
    stopFlag->store(true);
    thread.join();
    return Error{"START_TIMEOUT: 采集线程启动超时"};
}

std::optional<StopReport> SystemAudioCapture::stop() {
    std::optional<Running> taken;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined outside it, so running() does not wait for the
        // thread and a second stop() finds nothing.
        taken.swap(running_);
    }
    if (!taken) return std::nullopt;
    taken->stopFlag->store(true);
    if (taken->thread.joinable()) taken->thread.join();
    const CaptureStats& s = *taken->stats;
    return StopReport{taken->path, s.firstSampleAtMs, s.bytes, s.callbacks, s.lastStatus, s.lastNeeded};
}

bool SystemAudioCapture::running() {
    std::lock_guard lock(mutex_);
    return running_.has_value();
}

}  // namespace tavrin::recording
