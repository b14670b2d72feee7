/*
 * Turns a session's recorded chunks, and optionally its system track, into one AAC file by way of
 * ffmpeg, and returns that file's bytes. The chunks are first joined into a single microphone file
 * in a private work directory. A short probe of it decides whether the opening needs lifting, then
 * a second ffmpeg run applies the filter graph. The functions that build the graph and the
 * arguments keep no state, but they must agree on the input numbers: microphone 0, system track 1.
 */
#include "recording/core/mix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "recording/core/intro_ramp.h"
#include "recording/core/session_store.h"
#include "recording/core/text_util.h"
#include "shell/platform/posix/spawn_posix.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

// The ramp was measured on the unprocessed microphone, so it has to act before speechnorm changes
// the levels.
std::string build_mic_chain(const std::optional<std::string>& ramp) {
    std::string chain = "aformat=channel_layouts=mono,";
    if (ramp) chain += *ramp + ",";
    chain += "speechnorm=e=12.5:r=0.0001:l=1";
    return chain;
}

// The offset and the muted ranges concern the system track, so without one both are ignored. label
// names the stream the next step reads; it moves from [1:a] to [s] and [sm] as steps are added.
std::string build_filter_graph(const std::string& micChain, bool withSystem, std::int64_t offsetMs,
                               const std::vector<MutedRange>& muted) {
    if (!withSystem) return "[0:a]" + micChain + "[a]";

    std::string prefix;
    std::string label = "[1:a]";
    // A positive offset starts the system track later in the mix; a negative one cuts that much
    // off its beginning.
    if (offsetMs > 0) {
        prefix = "[1:a]adelay=" + std::to_string(offsetMs) + ":all=1[s];";
        label = "[s]";
    } else if (offsetMs < 0) {
        // The magnitude in unsigned arithmetic: negating the smallest i64 would overflow.
        const std::uint64_t magnitude = static_cast<std::uint64_t>(-(offsetMs + 1)) + 1;
        char start[48];
        // An offset of -1500 gives "1.500". The padding keeps leading zeros, so -1005 gives
        // "1.005" and not "1.5".
        std::snprintf(start, sizeof start, "%llu.%03llu", static_cast<unsigned long long>(magnitude / 1000),
                      static_cast<unsigned long long>(magnitude % 1000));
        // atrim keeps the old timestamps, so asetpts has to move the remaining sound back to time
        // zero.
        prefix = std::string("[1:a]atrim=start=") + start + ",asetpts=PTS-STARTPTS[s];";
        label = "[s]";
    }

    std::string terms;
    for (const auto& r : muted) {
        // Written as a negated comparison so that a NaN bound is dropped too, along with empty and
        // reversed ranges.
        if (!(r.end > r.start)) continue;
        std::vector<char> buf(800);  // %.3f of any double fits
        std::snprintf(buf.data(), buf.size(), "between(t,%.3f,%.3f)", r.start, r.end);
        if (!terms.empty()) terms += '+';
        terms += buf.data();
    }
    // Muting comes after the shift, so the ranges count on the mix's timeline and not the system
    // file's. The quotes keep the commas inside between() from splitting the filter.
    if (!terms.empty()) {
        prefix += label + "volume=0:enable='" + terms + "'[sm];";
        label = "[sm]";
    }
    // normalize=0 stops amix from scaling its inputs down, and longest keeps the mix going until
    // both have ended.
    return "[0:a]" + micChain + "[m];" + prefix + "[m]" + label +
           "amix=inputs=2:duration=longest:dropout_transition=0:normalize=0[a]";
}

// Twelve seconds at 8 kHz are 48 windows of 2000 samples, exactly the least ramp_from_levels
// accepts, so a shorter recording gets no ramp.
std::vector<std::string> probe_argv(const std::string& ffmpeg, const std::string& micPath, const std::string& probePath) {
    return {ffmpeg, "-hide_banner", "-loglevel", "error", "-i", micPath, "-t", "12", "-ac", "1",
            "-ar", "8000", "-acodec", "pcm_s16le", "-y", probePath};
}

std::vector<std::string> mix_argv(const std::string& ffmpeg, const std::string& micPath,
                                  const std::optional<std::string>& systemPath, const std::string& graph,
                                  const std::string& outPath) {
    std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-i", micPath};
    // ffmpeg numbers inputs in the order given, so the system track must come second to match
    // [1:a] in the graph.
    if (systemPath) {
        argv.push_back("-i");
        argv.push_back(*systemPath);
    }
    argv.push_back("-filter_complex");
    argv.push_back(graph);
    for (const char* a : {"-map", "[a]", "-c:a", "aac", "-b:a", "128k", "-y"}) argv.push_back(a);
    argv.push_back(outPath);
    return argv;
}

Result<ProcessRun> PosixProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    // A cancel that arrives between two runs is caught here, before anything is spawned; during a
    // run the same flag is passed to run_collect.
    if (cancelled_.load()) {
        ProcessRun none;
        none.cancelled = true;
        return none;
    }
    SpawnOptions options;
    options.argv = argv;
    options.in = StdioMode::Null;
    auto r = run_collect(std::move(options), limit, 1 << 20, &cancelled_);
    if (!r) return Error{r.error()};
    ProcessRun out;
    out.cancelled = r->cancelled;
    out.exitCode = r->status.code;
    out.stdoutText = std::move(r->out);
    out.stderrText = std::move(r->err);
    out.timedOut = r->timedOut;
    return out;
}

namespace {

// Removes the work directory with everything in it on every path out of the mix.
struct WorkDir {
    fs::path path;
    // An empty path means no directory was made. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    ~WorkDir() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

Result<std::vector<std::uint8_t>> read_private_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Error{system_error_text(errno)};
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            int e = errno;
            ::close(fd);
            return Error{system_error_text(e)};
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

// Appends every chunk to mic.webm through one 8 KiB buffer.
Result<void> concat_parts(const std::vector<fs::path>& parts, const fs::path& target) {
    // The directory is private, but the file is still created exclusively and never
    // through a link.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return Error{"CONCAT_CREATE: " + system_error_text(errno)};
    char buf[8192];
    for (const auto& part : parts) {
        int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            int e = errno;
            ::close(out);
            return Error{"CONCAT_OPEN " + part.string() + ": " + system_error_text(e)};
        }
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            int e = errno;
            if (n == 0) break;
            bool failed = n < 0;
            // write may take fewer bytes than asked, so the rest is sent again from done until the
            // block is out.
            for (ssize_t done = 0; !failed && done < n;) {
                ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    e = errno;
                    failed = true;
                } else {
                    done += w;
                }
            }
            if (failed) {
                ::close(in);
                ::close(out);
                return Error{"CONCAT_COPY " + part.string() + ": " + system_error_text(e)};
            }
        }
        ::close(in);
    }
    // A write error can surface as late as close, so its result is checked before ffmpeg gets to
    // read the file.
    if (::close(out) != 0) return Error{"CONCAT_FLUSH: " + system_error_text(errno)};
    return {};
}

// Whether given names exactly this session's system.wav: the path, resolved
// through every link (the last component included), must be the session
// directory's resolved path joined with "system.wav". A link planted as
// system.wav therefore does not pass.
std::optional<fs::path> own_system_track(const std::string& given, const fs::path& sessionDir) {
    std::error_code ec;
    const fs::path resolvedGiven = fs::weakly_canonical(fs::absolute(given, ec), ec);
    if (ec) return std::nullopt;
    const fs::path own = fs::weakly_canonical(fs::absolute(sessionDir, ec), ec) / "system.wav";
    if (ec || resolvedGiven != own) return std::nullopt;
    return own;
}

}  // namespace

Result<std::vector<std::uint8_t>> Mixer::mix(const MixRequest& request) {
    if (!is_valid_session_id(request.sessionId)) return Error{"INVALID_SESSION_ID"};
    const fs::path sessionDir = session_dir(deps_.dataDir(), request.sessionId);

    // The only system track accepted is this session's own: any other path (or an
    // ffmpeg protocol URL) would make ffmpeg read whatever the caller names.
    std::optional<std::string> systemPath;
    if (request.systemPath && !request.systemPath->empty()) {
        auto own = own_system_track(*request.systemPath, sessionDir);
        if (!own) return Error{"MIX_BAD_SYSTEM_PATH: 系统音轨路径无效"};
        // ffmpeg is given the resolved path, not the caller's text.
        systemPath = own->string();
    }

    // A fresh private directory (0700, unique name) per mix, named after the
    // sanitised id so no id can point it elsewhere.
    WorkDir work;
    {
        const fs::path tmp = deps_.tempDir();
        std::error_code ec;
        fs::create_directories(tmp, ec);
        if (ec) return Error{"MIX_TMP: " + system_error_text(ec)};
        std::string templ = (tmp / ("tavrin-mix-" + std::to_string(::getpid()) + "-" +
                                    sanitise_session_id(request.sessionId) + "-XXXXXX"))
                                .string();
        if (::mkdtemp(templ.data()) == nullptr) return Error{"MIX_TMP: " + system_error_text(errno)};
        // Set once mkdtemp has succeeded, so the cleanup touches nothing but a directory made
        // here.
        work.path = templ;
    }

    auto parts = list_session_parts(sessionDir);
    if (!parts) return Error{parts.error()};
    if (parts->empty()) return Error{"CONCAT_NO_PARTS: 会话目录下没有任何分片"};

    const fs::path mic = work.path / "mic.webm";
    // The bytes are joined in the order list_session_parts returns, which therefore decides the
    // order of the sound.
    if (auto r = concat_parts(*parts, mic); !r) return Error{r.error()};

    std::string ffmpeg;
    // A path that is not valid UTF-8 leaves ffmpeg empty and ends in MIX_NO_FFMPEG below.
    if (auto configured = deps_.ffmpegPath(); configured && is_valid_utf8(*configured)) ffmpeg = *configured;
    {
        std::error_code ec;
        if (ffmpeg.empty() || !fs::exists(fs::path(ffmpeg), ec))
            return Error{"MIX_NO_FFMPEG: 找不到随包 ffmpeg(路径 '" + ffmpeg + "')"};
    }

    // The probe never fails the mix: any trouble means no ramp.
    std::optional<std::string> ramp;
    const fs::path probe = work.path / "probe.wav";
    // runLimit applies to each run separately, so probe and mix together may take up to twice
    // that.
    if (auto run = deps_.runner->run(probe_argv(ffmpeg, mic.string(), probe.string()), deps_.runLimit);
        run && !run->timedOut && run->exitCode == 0) {
        if (auto bytes = read_private_file(probe)) {
            ::unlink(probe.c_str());
            ramp = intro_ramp_filter(*bytes);
        }
    }

    const std::string graph =
        build_filter_graph(build_mic_chain(ramp), systemPath.has_value(), request.offsetMs, request.mutedRanges);
    const fs::path out = work.path / "mixed.m4a";
    auto run = deps_.runner->run(mix_argv(ffmpeg, mic.string(), systemPath, graph, out.string()), deps_.runLimit);
    if (!run) return Error{"MIX_SPAWN: 起 ffmpeg 失败: " + run.error()};
    // Cancel and timeout are tested before the exit code, so a stopped run is reported as such and
    // not by the code it left behind.
    if (run->cancelled) return Error{"MIX_FAILED: cancelled"};
    if (run->timedOut) return Error{"MIX_FAILED: timeout"};
    if (run->exitCode != 0) return Error{"MIX_FAILED: " + utf8_lossy_prefix(run->stderrText, 300)};

    auto bytes = read_private_file(out);
    if (!bytes) return Error{"MIX_READ: 读混音产物失败: " + bytes.error()};
    // Exit code 0 does not prove there is output, so an empty file is an error as well.
    if (bytes->empty()) return Error{"MIX_EMPTY: 混音产物为空"};
    // The result is in memory by now, so the work directory can go when this returns.
    return std::move(bytes).value();
}

}  // namespace tavrin::recording
