#pragma once

#include <memory>

#include <QString>

#include "shell/qt/app_origin.h"
#include "shell/qt/blob_store.h"
#include "shell/qt/event_bus.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/services.h"
#include "shell/qt/services/services.h"
#include "shell/qt/shell_env.h"
#include "shell/qt/window_registry.h"

class QWebEngineProfile;

namespace tavrin {

struct AppContext;
class AssetTable;
class AssetSchemeHandler;
class CommandTable;
class ShellWindow;

struct QtShellOptions {
    QString storagePath;  // persistent web storage; empty: in memory only
    QString cachePath;
    UrlOpener openUrl;    // default: QDesktopServices::openUrl
};

// The Qt side of the shell in one place: profile and scheme, window registry, host,
// framework services and the environment every window gets. Must be created on the
// GUI thread after the QApplication; destroying it closes every window first and
// then releases the web profile.
class QtShell {
public:
    QtShell(const AppContext& app, const AssetTable& assets, const CommandTable& commands,
            QtShellOptions options);
    ~QtShell();

    QtShell(const QtShell&) = delete;
    QtShell& operator=(const QtShell&) = delete;

    // Creates the main window from the application context; its page starts loading.
    ShellWindow* openMainWindow();
    // Deletes every top-level window (views before the profile they use).
    void destroyAllWindows();

    QtHost& host() { return *host_; }
    WindowRegistry& registry() { return registry_; }
    EventBus& events() { return events_; }
    BlobStore& blobs() { return blobs_; }
    const ShellEnv& env() const { return *env_; }
    QWebEngineProfile* profile() const { return profile_; }

private:
    const AppContext& app_;
    AppOrigins origins_;
    BlobStore blobs_;
    WindowRegistry registry_;
    EventBus events_;
    std::unique_ptr<QtHost> host_;
    ServiceTable services_;
    DesktopNotifier notifier_;
    AssetSchemeHandler* scheme_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<ShellEnv> env_;
};

}  // namespace tavrin
