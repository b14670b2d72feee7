#include "shell/qt/qt_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QWebEngineNotification>
#include <QWebEngineProfile>

#include "app/app_context.h"
#include "shell/qt/asset_scheme.h"
#include "shell/qt/shell_window.h"
#include "shell/qt/web_profile.h"

namespace tavrin {

QtShell::QtShell(const AppContext& app, const AssetTable& assets, const CommandTable& commands,
                 QtShellOptions options)
    : app_(app),
      origins_(QString::fromStdString(app.devUrl)),
      host_(std::make_unique<QtHost>(registry_, events_)),
      notifier_(QString::fromStdString(app.product.name)) {
    scheme_ = new AssetSchemeHandler(assets, blobs_);

    WebProfileConfig config;
    config.storagePath = options.storagePath;
    config.cachePath = options.cachePath;
    config.schemeHandler = scheme_;
    config.notificationPresenter = [this](std::unique_ptr<QWebEngineNotification> n) {
        // Only pages of the app origin were granted notifications.
        notifier_.present(std::move(n));
    };
    profile_ = create_web_profile(config, nullptr);

    UrlOpener opener = options.openUrl ? std::move(options.openUrl)
                                       : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
    env_.reset(new ShellEnv{app_, registry_, *host_, profile_, origins_, commands, services_, app_.capability,
                            std::move(opener), [this](std::vector<std::uint8_t> bytes) {
                                return QString::fromLatin1(AppOrigins::kAssetOrigin) +
                                       QString::fromStdString(blob_path(blobs_.put(std::move(bytes))));
                            }});

    // Framework services, in their fixed order (the scoped file system has no call
    // that any page makes; its granted keys answer "not supported").
    register_dialog_service(services_);
    register_url_open_service(services_, *env_);
    register_notification_service(services_, notifier_);
    register_window_service(services_, *env_);
    register_event_service(services_, *env_);
    register_app_service(services_, app_.product);
}

QtShell::~QtShell() {
    host_->beginShutdown();
    destroyAllWindows();
    // Pages are gone; now the profile (its storage locks) and the scheme handler.
    delete profile_;
    delete scheme_;
}

ShellWindow* QtShell::openMainWindow() {
    return new ShellWindow(*env_, main_window_spec(app_.mainWindow, origins_.resolve(
                                                                         QString::fromStdString(app_.mainWindow.page))));
}

void QtShell::destroyAllWindows() {
    // Labelled windows, pop-ups and dialogs alike: every view must go before the profile.
    // Deleting one may delete others (dialogs owned by a window), hence the guards.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows << QPointer<QWidget>(w);
    for (auto& w : windows) delete w.data();
}

}  // namespace tavrin
