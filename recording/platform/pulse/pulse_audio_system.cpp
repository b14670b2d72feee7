/*
 * Answers questions about the default PulseAudio sink and records what it plays through its
 * monitor source. Each public call builds its own Connection, asks the server for the default
 * sink's name, then looks that sink up by name. Nothing runs in the background: replies and stream
 * data are handled only while the calling thread turns the main loop, through runUntil during
 * set-up and through pump or runOnce during capture. openLoopback hands its connection on to the
 * PulseLoopback it returns, while the two queries drop theirs on return.
 */
#include "recording/platform/pulse/pulse_audio_system.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace tavrin::recording {

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the cancel flag in the queries, which have no caller to cancel them and end by
// deadline alone.
const std::atomic<bool> kNeverCancelled{false};

// One private main loop and context, driven by the calling thread only.
class Connection {
public:
    // Either allocation may fail and leave ctx_ null; connect() checks for that, so it has to come
    // before the other calls that use the loop or the context.
    Connection() {
        loop_ = pa_mainloop_new();
        if (loop_ != nullptr) ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Tavrin");
    }
    // The context uses the loop's API table, so it has to be gone before the loop is freed.
    ~Connection() {
        if (ctx_ != nullptr) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* ctx() const { return ctx_; }
    pa_mainloop* loop() const { return loop_; }

    // The library's text for the context's last error.
    std::string lastError() const {
        return pa_strerror(ctx_ != nullptr ? pa_context_errno(ctx_) : PA_ERR_INTERNAL);
    }

    // Runs the loop for at most timeout; false when the loop failed.
    bool runOnce(std::chrono::microseconds timeout) {
        // Prepare, poll and dispatch are one iteration split up, because the plain iterate call
        // can only block without limit or not at all. The timeout is in microseconds.
        if (pa_mainloop_prepare(loop_, static_cast<int>(timeout.count())) < 0) return false;
        if (pa_mainloop_poll(loop_) < 0) return false;
        return pa_mainloop_dispatch(loop_) >= 0;
    }

    // Handles whatever is pending without waiting.
    void pump() {
        // Zero means nothing was left to dispatch and a negative result means the loop failed;
        // both end the draining.
        while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
        }
    }

    // Runs the loop until done() holds; false on timeout, cancellation or failure.
    template <class Done>
    bool runUntil(Done done, Clock::time_point deadline, const std::atomic<bool>& cancel) {
        // The condition is tested before the flag and the clock, so a result that is already there
        // counts even when the deadline has passed.
        while (!done()) {
            if (cancel.load()) return false;
            const auto now = Clock::now();
            if (now >= deadline) return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            // Waits are cut into slices of at most 50 ms, since setting the cancel flag does not
            // wake the poll. With 120 ms left and no events, the waits are about 50, 50 and 20 ms.
            if (!runOnce(std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(50)))) return false;
        }
        return true;
    }

    // Connects without starting a server. Error: the library's text.
    std::optional<std::string> connect(Clock::time_point deadline, const std::atomic<bool>& cancel) {
        if (ctx_ == nullptr) return std::string(pa_strerror(PA_ERR_INTERNAL));
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return lastError();
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
        // Settled means the state will not improve by waiting: either ready, or failed or
        // terminated.
        bool settled = runUntil(
            [&] {
                state = pa_context_get_state(ctx_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            deadline, cancel);
        // A cancelled wait and a failed loop end up here too and are reported with the timeout
        // text.
        if (!settled) return std::string(pa_strerror(PA_ERR_TIMEOUT));
        if (state != PA_CONTEXT_READY) return lastError();
        // An empty result means connected, so callers treat a filled one as the failure.
        return std::nullopt;
    }

    // Waits for an operation; false when it did not complete in time.
    bool await(pa_operation* op, Clock::time_point deadline, const std::atomic<bool>& cancel) {
        // The library returns a null operation when the request could not be sent.
        if (op == nullptr) return false;
        // An operation that the library cancelled, for example because the connection dropped,
        // also stops running and gives true. Callers must therefore look at what their callback
        // stored.
        bool ok = runUntil([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline, cancel);
        // The callbacks write into locals of the waiting function. Cancelling keeps a late reply
        // from reaching them after that function has returned.
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

// Copies of what the sink callback saw; the library's own structure is valid only during the
// callback.
struct SinkFacts {
    bool found = false;
    std::optional<std::string> formFactor;
    std::optional<pa_device_port_type_t> portType;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor;
};

std::optional<std::string> default_sink_name(Connection& c, Clock::time_point deadline, const std::atomic<bool>& cancel) {
    std::optional<std::string> name;
    auto cb = [](pa_context*, const pa_server_info* info, void* ud) {
        auto* out = static_cast<std::optional<std::string>*>(ud);
        // An empty or absent name leaves the result unset, which callers handle as having no
        // default sink.
        if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != '\0')
            *out = std::string(info->default_sink_name);
    };
    if (!c.await(pa_context_get_server_info(c.ctx(), cb, &name), deadline, cancel)) return std::nullopt;
    return name;
}

SinkFacts sink_facts(Connection& c, const std::string& name, Clock::time_point deadline, const std::atomic<bool>& cancel) {
    SinkFacts facts;
    auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
        auto* out = static_cast<SinkFacts*>(ud);
        // The callback runs once for the sink and once more with eol set to end the list. That
        // last call carries no sink, and a negative eol reports an error.
        if (eol != 0 || info == nullptr) return;
        out->found = true;
        if (const char* ff = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR)) out->formFactor = ff;
        if (info->active_port != nullptr) out->portType = static_cast<pa_device_port_type_t>(info->active_port->type);
        out->spec = info->sample_spec;
        out->map = info->channel_map;
        if (info->monitor_source_name != nullptr) out->monitor = info->monitor_source_name;
    };
    // The sink may have been delivered before the wait ended early, so found is cleared to make
    // the lookup count as failed.
    if (!c.await(pa_context_get_sink_info_by_name(c.ctx(), name.c_str(), cb, &facts), deadline, cancel))
        facts.found = false;
    return facts;
}

// Owns the connection and one reference to the stream, which must belong to that connection's
// context.
class PulseLoopback final : public LoopbackSource {
public:
    PulseLoopback(std::unique_ptr<Connection> c, pa_stream* s, SampleFormat f)
        : conn_(std::move(c)), stream_(s), format_(f) {}
    // The body runs before conn_ is destroyed, so the stream is released while its context still
    // exists.
    ~PulseLoopback() override {
        stop();
        pa_stream_unref(stream_);
    }

    SampleFormat format() const override { return format_; }

    std::optional<std::uint32_t> nextPacketFrames() override {
        // Incoming audio reaches the stream's buffer only when the loop runs, so without this the
        // readable size would not grow.
        conn_->pump();
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::nullopt;
        const std::size_t size = pa_stream_readable_size(stream_);
        if (size == static_cast<std::size_t>(-1)) return std::nullopt;
        return static_cast<std::uint32_t>(size / frameBytes());
    }

    Packet takePacket() override {
        Packet p;
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream_, &data, &size) < 0) {
            p.status = pa_context_errno(conn_->ctx());
            return p;
        }
        // An empty peek holds nothing and must not be dropped, whereas a hole has a size but no
        // data and must be.
        peeked_ = size > 0;
        p.ok = true;
        // Counted from the peeked fragment, which may be smaller than the total nextPacketFrames
        // saw.
        p.frames = static_cast<std::uint32_t>(size / frameBytes());
        p.data = static_cast<const std::uint8_t*>(data);
        p.silent = data == nullptr;  // a hole in the stream: silence
        return p;
    }

    void releasePacket() override {
        if (peeked_) pa_stream_drop(stream_);
        peeked_ = false;
    }

    void idle(std::chrono::milliseconds d) override {
        // Returns early when an event arrives. If the loop has failed, the sleep keeps a polling
        // caller from spinning.
        if (!conn_->runOnce(d)) std::this_thread::sleep_for(d);
    }

    void stop() override {
        // The destructor calls this again after an explicit stop, and the stream is disconnected
        // just once.
        if (stopped_) return;
        stopped_ = true;
        pa_stream_disconnect(stream_);
        conn_->pump();
    }

private:
    // Four bytes per 32-bit sample, so a stereo frame takes 8 and 7680 bytes make 960 frames.
    std::size_t frameBytes() const { return static_cast<std::size_t>(format_.channels) * 4; }

    std::unique_ptr<Connection> conn_;
    pa_stream* stream_;
    SampleFormat format_;
    bool peeked_ = false;
    bool stopped_ = false;
};

}  // namespace

OutputKind PulseAudioSystem::outputKind() {
    Connection c;
    // One deadline covers the connection and both lookups: if connecting takes 3 of 5 seconds, 2
    // remain for the rest.
    const auto deadline = Clock::now() + timeout_;
    if (c.connect(deadline, kNeverCancelled)) return OutputKind::Unknown;
    auto sink = default_sink_name(c, deadline, kNeverCancelled);
    if (!sink) return OutputKind::Unknown;
    SinkFacts facts = sink_facts(c, *sink, deadline, kNeverCancelled);
    if (!facts.found) return OutputKind::Unknown;
    // The form factor wins over the port type when both are known, and any value other than
    // "headset" counts as built-in.
    if (facts.formFactor) return *facts.formFactor == "headset" ? OutputKind::Headset : OutputKind::Builtin;
    if (facts.portType) {
        if (*facts.portType == PA_DEVICE_PORT_TYPE_HEADSET) return OutputKind::Headset;
        if (*facts.portType != PA_DEVICE_PORT_TYPE_UNKNOWN) return OutputKind::Builtin;
    }
    return OutputKind::Unknown;
}

bool PulseAudioSystem::deviceReachable() {
    Connection c;
    const auto deadline = Clock::now() + timeout_;
    if (c.connect(deadline, kNeverCancelled)) return false;
    auto sink = default_sink_name(c, deadline, kNeverCancelled);
    return sink && sink_facts(c, *sink, deadline, kNeverCancelled).found;
}

Result<std::unique_ptr<LoopbackSource>> PulseAudioSystem::openLoopback(const std::atomic<bool>& cancel) {
    auto c = std::make_unique<Connection>();
    const auto deadline = Clock::now() + timeout_;
    if (auto e = c->connect(deadline, cancel)) return Error{"ENUM_CREATE: " + *e};

    auto sink = default_sink_name(*c, deadline, cancel);
    if (!sink) return Error{std::string("NO_DEVICE: ") + pa_strerror(PA_ERR_NOENTITY)};
    SinkFacts facts = sink_facts(*c, *sink, deadline, cancel);
    if (!facts.found || facts.monitor.empty()) return Error{"MIX_FORMAT: " + c->lastError()};

    // Asking for float makes the server convert whatever the device runs at.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, facts.spec.rate, facts.spec.channels};
    pa_stream* stream = pa_stream_new(c->ctx(), "System audio", &spec, &facts.map);
    if (stream == nullptr) return Error{"ACTIVATE: " + c->lastError()};

    // Fragments of about 20 ms keep the capture's packets small and regular.
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server's default; fragsize is the one set for recording.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // At 48000 Hz stereo, 20 ms is 960 frames or 7680 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    if (pa_stream_connect_record(stream, facts.monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        // The text is taken first, because releasing the stream or the context could change or
        // remove the error it describes.
        std::string e = c->lastError();
        pa_stream_unref(stream);
        return Error{"INIT: " + e};
    }
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    bool settled = c->runUntil(
        [&] {
            state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        deadline, cancel);
    if (!settled || state != PA_STREAM_READY) {
        // When the wait itself ended early the context may hold no error, so the timeout text is
        // used, also after a cancel.
        std::string e = settled ? c->lastError() : std::string(pa_strerror(PA_ERR_TIMEOUT));
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return Error{"START: " + e};
    }
    // Must match the spec requested above, since the frame size is computed from these channels at
    // 4 bytes each.
    SampleFormat format{3, 32, spec.channels, spec.rate};
    return std::unique_ptr<LoopbackSource>(std::make_unique<PulseLoopback>(std::move(c), stream, format));
}

}  // namespace tavrin::recording
