/*
 * Connects the named recording and system-audio commands to the long-lived objects that do the
 * work. The constructor spreads one set of dependencies over the store, mixer, capture and guard,
 * and depsFor builds that set from the running shell. A command decodes its arguments, refuses
 * with kRecordingWhileMovingText where it would start or add a recording during a data move, calls
 * one of these objects and turns the outcome into an Answer. The handlers share one
 * RecordingServices object by reference.
 */
#include "recording/core/recording_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "recording/platform/audio_system.h"
#include "shell/core/app_state.h"
#include "shell/core/args.h"
#include "shell/core/commands.h"
#include "shell/core/json_util.h"
#include "shell/core/shell_context.h"
#include "shell/platform/env.h"
#include "shell/platform/paths.h"

namespace tavrin::recording {

namespace fs = std::filesystem;
using nlohmann::json;

// The parameter deps ends with the constructor, yet &deps.runner stays valid: Deps::runner is a
// reference, so the address is that of the caller's runner. That runner, the host and the audio
// system must therefore outlive the services. dataDir is copied into the store, the mixer and the
// capture, so moving it out for the first would leave the later ones an unusable function. The
// moving callback starts empty and has to be set separately.
RecordingServices::RecordingServices(Deps deps)
    : store(deps.dataDir),
      mixer(Mixer::Deps{deps.dataDir, deps.tempDir, deps.ffmpegPath, &deps.runner}),
      capture(deps.audio, deps.dataDir, deps.capture),
      guard(deps.host, deps.watchdogDelay),
      audio(deps.audio) {}

RecordingServices::Deps RecordingServices::depsFor(ShellContext& ctx, AudioSystem& audio, ProcessRunner& runner) {
    // The lambdas hold references to the shell's state, paths and environment, which must outlive
    // these dependencies. They look the values up at each call, so a changed data directory
    // reaches the next operation without rebuilding the services. Fields left out here keep their
    // defaults, such as the 15 second watchdog delay.
    return Deps{
        .dataDir = [&state = ctx.state] { return effective_data_dir(state); },
        .tempDir = [&paths = ctx.paths] { return paths.tempDir(); },
        .ffmpegPath = [&env = ctx.env] { return env.get("TAVRIN_FFMPEG_PATH"); },
        .host = ctx.host,
        .audio = audio,
        .runner = runner,
    };
}

namespace {

// A success without a value becomes JSON null, a failure its error text.
Answer done(const Result<void>& r) { return r ? Answer::json(nullptr) : Answer::fail(r.error()); }

// Calling an empty std::function throws, so an unset callback is tested first and counts as not
// moving.
bool moving(const RecordingServices& s) { return s.moving && s.moving(); }

// mutedRanges: null/absent, or an array of [start, end] number pairs.
std::vector<MutedRange> decode_muted_ranges(const Invocation& call) {
    auto value = decode_arg<std::optional<json>>(call, "mutedRanges");
    std::vector<MutedRange> out;
    if (!value) return out;
    // Leaves by throwing ArgError, so the code after each reject call can rely on the tested
    // condition. With [[1.5, 4.5], [7.5]] the first pair is stored, then the second fails with
    // "invalid length 1 at index 1, expected a tuple of size 2" and no ranges are returned.
    auto reject = [&](const std::string& message) {
        throw ArgError(arg_error_text("mutedRanges", call.command, message));
    };
    if (!value->is_array()) reject("invalid type: found " + json_kind(*value) + ", expected a sequence");
    for (std::size_t i = 0; i < value->size(); ++i) {
        const json& pair = (*value)[i];
        const std::string where = " at index " + std::to_string(i);
        if (!pair.is_array()) reject("invalid type: found " + json_kind(pair) + where + ", expected a tuple of size 2");
        // The length must be known before pair[0] and pair[1] are read, since indexing a const
        // json array past its end is undefined.
        if (pair.size() != 2) reject("invalid length " + std::to_string(pair.size()) + where + ", expected a tuple of size 2");
        auto start = read::number(pair[0]);
        if (!start) reject(start.error() + where);
        auto end = read::number(pair[1]);
        if (!end) reject(end.error() + where);
        out.push_back({*start, *end});
    }
    return out;
}

}  // namespace

// The handlers capture s by reference, so the services must live as long as the table can run
// commands.
void register_recording_commands(CommandTable& table, RecordingServices& s) {
    // Session store.
    table.add("recording_write_chunk", Runs::Task,
              with_args<std::string, std::uint32_t, std::vector<std::uint8_t>>(
                  {"sessionId", "seq", "bytes"},
                  [&s](const Invocation&, std::string id, std::uint32_t seq, std::vector<std::uint8_t> bytes) {
                      if (moving(s)) return Answer::fail(std::string(kRecordingWhileMovingText));
                      return done(s.store.writeChunk(id, seq, bytes));
                  }));
    table.add("recording_write_meta", Runs::AtOnce,
              with_args<std::string, std::string, std::uint64_t, std::uint64_t>(
                  {"sessionId", "noteId", "durationMs", "startedAt"},
                  [&s](const Invocation&, std::string id, std::string noteId, std::uint64_t durationMs,
                       std::uint64_t startedAt) {
                      if (moving(s)) return Answer::fail(std::string(kRecordingWhileMovingText));
                      return done(s.store.writeMeta(id, noteId, durationMs, startedAt));
                  }));
    table.add("recording_read_session", Runs::Task,
              with_args<std::string>({"sessionId"}, [&s](const Invocation&, std::string id) {
                  auto bytes = s.store.readSession(id);
                  return bytes ? Answer::raw(std::move(bytes).value()) : Answer::fail(bytes.error());
              }));
    table.add("recording_list_sessions", Runs::Task,
              [&s](const Invocation&) { return Answer::ordered(s.store.listSessions()); });
    table.add("recording_discard", Runs::Task, with_args<std::string>({"sessionId"}, [&s](const Invocation&, std::string id) {
                  return done(s.store.discard(id));
              }));

    // Close guard.
    table.add("recording_set_live", Runs::AtOnce, with_args<bool>({"live"}, [&s](const Invocation&, bool live) {
                  // Only switching live on is refused during a move; switching it off still
                  // reaches the guard, so a recording that has ended can clear its state.
                  if (live && moving(s)) return Answer::fail(std::string(kRecordingWhileMovingText));
                  s.guard.setLive(live);
                  return Answer::json(nullptr);
              }));
    table.add("recording_flush_done", Runs::AtOnce, [&s](const Invocation&) {
        s.guard.flushDone();
        return Answer::json(nullptr);
    });

    // System audio.
    table.add("screen_audio_start", Runs::AtOnce, with_args<std::string>({"sessionId"}, [&s](const Invocation&, std::string id) {
                  if (moving(s)) return Answer::fail(std::string(kRecordingWhileMovingText));
                  return done(s.capture.start(id));
              }));
    table.add("screen_audio_stop", Runs::AtOnce, [&s](const Invocation&) {
        auto report = s.capture.stop();
        // An empty report is answered as null, not as an error.
        return report ? Answer::ordered(report->toJson()) : Answer::json(nullptr);
    });
    table.add("screen_audio_mix", Runs::Task, [&s](const Invocation& call) {
        MixRequest request;
        request.sessionId = decode_arg<std::string>(call, "sessionId");
        request.systemPath = decode_arg<std::optional<std::string>>(call, "systemPath");
        request.offsetMs = decode_arg<std::int64_t>(call, "offsetMs");
        // The ranges need their own decoder for messages that name the index; a bad range throws
        // here, before the mixer starts any work.
        request.mutedRanges = decode_muted_ranges(call);
        auto bytes = s.mixer.mix(request);
        return bytes ? Answer::raw(std::move(bytes).value()) : Answer::fail(bytes.error());
    });
    table.add("screen_audio_permission", Runs::AtOnce, [&s](const Invocation&) {
        return Answer::json(s.audio.deviceReachable() ? "granted" : "denied");
    });
    // Repeats the reachability check of screen_audio_permission, but answers a boolean instead of
    // "granted" or "denied".
    table.add("screen_audio_request_permission", Runs::AtOnce,
              [&s](const Invocation&) { return Answer::json(s.audio.deviceReachable()); });
    table.add("audio_output_kind", Runs::AtOnce, [&s](const Invocation&) {
        return Answer::json(std::string(output_kind_text(s.audio.outputKind())));
    });
}

}  // namespace tavrin::recording
