// Entry of the desktop shell: assembles the core and the Qt layer in their fixed
// order and runs the window event loop.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/assets/asset_table.h"
#include "recording/core/recording_commands.h"
#include "recording/platform/pulse/pulse_audio_system.h"
#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/lan/lan_discovery.h"
#include "shell/core/menu.h"
#include "shell/core/migrate.h"
#include "shell/core/setup.h"
#include "shell/core/shell_context.h"
#include "shell/core/sidecar.h"
#include "shell/core/task_pool.h"
#include "shell/platform/env.h"
#include "shell/platform/paths.h"
#include "shell/qt/app_icon.h"
#include "shell/qt/asset_scheme.h"
#include "shell/qt/clipboard_qt.h"
#include "shell/qt/qt_shell.h"
#include "shell/qt/unix_signals.h"
#include "shell/qt/web_profile.h"

namespace {

using namespace tavrin;

void fail(const std::string& text, bool dialog) {
    std::cerr << "[tavrin-desktop] " << text << '\n';
    const QString platform = QGuiApplication::platformName();
    if (dialog && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Tavrin"), QString::fromStdString(text));
}

bool webengine_process_present() {
    const QString path = qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")
                             ? qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")
                             : QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                                   QStringLiteral("/QtWebEngineProcess");
    return QFileInfo(path).isExecutable();
}

// Exit and exit request both end here: the local server supervisor stops the
// server at this point.
void stop_server_on_exit(ShellContext& ctx) {
    stop_sidecar_for_exit(ctx.state);
    // Its relays and watchdog end with the server's pipes; they use the host, which
    // must outlive them.
    (void)wait_for_sidecar_threads(std::chrono::seconds(3));
}

// This program's file, opened once at start: a restart in place runs the same program
// even when its file was replaced or removed since (an upgrade).
int own_executable() {
    static const int fd = ::open("/proc/self/exe", O_PATH | O_CLOEXEC);
    return fd;
}

// Descriptors the web engine and libraries opened without close-on-exec would pass into
// the restarted program: among them the engine's helper-process sockets, which keep the
// old helpers alive for as long as the new program runs.
void close_on_exec_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (fd >= first && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        ::closedir(dir);
    }
}

Result<void> can_restart() {
    if (own_executable() < 0) return Error{std::strerror(EBADF)};
    // Through the descriptor's link, which leads to the file even after it was removed.
    const std::string link = "/proc/self/fd/" + std::to_string(own_executable());
    if (::access(link.c_str(), X_OK) != 0) return Error{std::strerror(errno)};
    return {};
}

// Runs the event loop; answers the exit code and whether a restart was asked for.
std::pair<int, bool> run(int& argc, char** argv) {
    QApplication qapp(argc, argv);
    AppContext app = build_app_context();
    QApplication::setApplicationName(QString::fromStdString(app.product.name));
    QApplication::setApplicationVersion(QString::fromStdString(app.product.version));
    if (!webengine_process_present()) {
        fail("QtWebEngineProcess not found; install the Qt WebEngine runtime", true);
        return {1, false};
    }
    quit_on_termination_signals(&qapp);

    PosixEnv env;
    PosixPaths paths(env, app.product.identifier);
    // Window icon for every window; the desktop entry (resources/linux) is named after
    // the identifier so that desktops match windows to it.
    QGuiApplication::setDesktopFileName(QString::fromStdString(app.product.identifier));
    if (QIcon icon = app_icon(QString::fromStdString(paths.resourceDir().string()), app.icons); !icon.isNull())
        QApplication::setWindowIcon(icon);
    QtShellOptions options;
    if (auto dir = paths.appDataDir()) {
        options.storagePath = QString::fromStdString((*dir / "webview").string());
        app.capability.bindAppLocalData(*dir);
    }
    options.cachePath = cache_dir_for(QString::fromStdString(app.product.identifier)).value_or(QString());

    TaskPool pool;
    CommandTable commands(pool);
    // Framework services (dialogs, file system, URL opener, notifications) and the host.
    QtShell shell(app, AssetTable::embedded(), commands, std::move(options));
    AppState state;
    // The discovery thread writes into state: it is stopped before state goes away,
    // also on the early returns below.
    struct StopLanDiscovery {
        ~StopLanDiscovery() { lan::stop_lan_discovery(); }
    } stop_lan_discovery;
    QtClipboard clipboard;
    ShellContext ctx{state, shell.host(), pool, commands, paths, env, app.product.identifier};
    ctx.startLanDiscovery = [](AppState& s) { lan::start_lan_discovery(s.lanPeers); };
    ctx.startLocalServer = start_local_server;
    ctx.clipboard = &clipboard;
    register_commands(ctx);
    // A failed migration starts the server again on the old directory.
    ctx.migrator->setServerStarter(
        [&ctx](const std::filesystem::path& dir, const std::string& mode) -> Result<std::unique_ptr<ChildProcess>> {
            auto started = start_sidecar(ctx, dir, mode);
            if (!started) return Error{started.error()};
            return std::move(started.value().child);
        });
    shell.host().setMenuHandler([&ctx](const std::string& id) { handle_menu_event(ctx.host, ctx.state, id); });
    recording::PulseAudioSystem audio;
    recording::PosixProcessRunner ffmpegRunner;
    recording::RecordingServices recording(recording::RecordingServices::depsFor(ctx, audio, ffmpegRunner));
    recording::register_recording_commands(commands, recording);
    // A live recording holds every window's close until the page has flushed it.
    shell.host().setCloseGuard(
        [&recording](const std::string& label) { return recording.guard.onCloseRequested(label); });
    // Moving the data directory under a running recording would split the session,
    // and nothing may be recorded while it moves.
    ctx.migrator->setRecordingBusy([&recording] { return recording.guard.live() || recording.capture.running(); });
    recording.moving = [migrator = ctx.migrator] { return migrator->running(); };
    ctx.migrator->setRestartCheck(can_restart);
    // The page starts loading first; setup runs before the loop, so no command is
    // served before it is done. What setup tells the page is kept as page state.
    shell.openMainWindow();
    if (auto fatal = setup_app(ctx)) {
        fail(*fatal, true);
        return {1, false};
    }

    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, [&] {
        // A move that is still copying stops (within 64 MiB) and starts no server.
        ctx.migrator->shutdown();
        // A running mix is not waited for (it may run for half an hour): its ffmpeg
        // group is killed and the task removes its work directory as it returns.
        ffmpegRunner.cancelAll();
        // A running system-audio capture is finished so its WAV header is complete.
        (void)recording.capture.stop();
        stop_server_on_exit(ctx);
        shell.host().beginShutdown();
    });
    const int code = QApplication::exec();
    const bool restart = shell.host().restartRequested();
    pool.shutdown();
    return {code, restart};
}

}  // namespace

int main(int argc, char** argv) {
    // Log lines reach a supervising process (or a terminal) as they are written.
    std::cout.setf(std::ios::unitbuf);
    // Wayland compositors ignore always-on-top and centring; prefer X11 (XWayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt takes the options it knows out of argv: a restart needs them as given.
    std::vector<std::string> args(argv, argv + argc);
    std::vector<char*> restartArgv;
    for (auto& a : args) restartArgv.push_back(a.data());
    restartArgv.push_back(nullptr);
    (void)own_executable();
    tavrin::register_app_scheme();
    {
        // Published once, before any thread exists: changing the environment later
        // would race with every thread that reads it.
        tavrin::PosixEnv env;
        tavrin::publish_ffmpeg_path(tavrin::server_layout(tavrin::PosixPaths(env, {}).resourceDir()).ffmpeg);
    }

    const auto [code, restart] = run(argc, argv);
    if (restart) {
        // Every view, the profile and the application are gone: the web storage
        // locks are free for the new instance.
        close_on_exec_from(3);
        ::fexecve(own_executable(), restartArgv.data(), environ);
        // Checked before the move switched directories, so this is rare; prefs already
        // name the new directory and the next start settles the move.
        std::cerr << "[tavrin-desktop] restart failed: " << std::strerror(errno) << '\n';
        return 1;
    }
    return code;
}
