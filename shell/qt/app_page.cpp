#include "shell/qt/app_page.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWebEngineView>

#include <iostream>

#include "app/capability.h"
#include "shell/qt/app_origin.h"
#include "shell/qt/app_view.h"

namespace tavrin {

namespace {

bool is_outside_scheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

// A window opened by a page: a plain view without the bridge, deleted when closed.
// It stays hidden until its first navigation is known to stay in the app: an outside
// address goes to the system opener instead and the window is dropped unseen.
QWebEnginePage* open_popup(const ShellEnv& env) {
    auto* view = new AppView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    auto* page = new AppPage(env, AppPage::Kind::Popup, view);
    view->setPage(page);
    enable_printing(view);
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
    QObject::connect(page, &QWebEnginePage::titleChanged, view, &QWidget::setWindowTitle);
    QObject::connect(page, &QWebEnginePage::geometryChangeRequested, view, [view](const QRect& geometry) {
        if (geometry.isValid()) view->resize(geometry.size());
    });
    view->resize(800, 600);
    return page;
}

}  // namespace

AppPage::AppPage(const ShellEnv& env, Kind kind, QObject* parent)
    : QWebEnginePage(env.profile, parent), env_(env), kind_(kind) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::onPermissionRequested);
    // A pop-up whose content is written by its opener (no navigation asked) is shown
    // once it has loaded.
    if (kind_ == Kind::Popup)
        connect(this, &QWebEnginePage::loadFinished, this, [this] {
            if (!dropped_) showPopup();
        });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame) return true;
    const bool firstOfPopup = kind_ == Kind::Popup && !navigated_;
    navigated_ = true;
    if (env_.origins.isAppOrigin(url) || (kind_ == Kind::Popup && !is_outside_scheme(url))) {
        if (firstOfPopup) showPopup();
        return true;
    }

    // An app window never shows a remote page (it would run in the app's own web
    // profile, and a bridged one would keep the bridge's transport): outside
    // addresses go to the system opener, whichever way the page asked for them.
    // History steps and reloads are the engine's own and are only refused.
    const bool handOver = is_outside_scheme(url) && type != NavigationTypeBackForward && type != NavigationTypeReload;
    if (handOver && env_.openUrl) {
        auto normalized = normalize_open_url(url.toString(QUrl::FullyEncoded).toStdString());
        if (normalized) env_.openUrl(QUrl(QString::fromStdString(*normalized), QUrl::StrictMode));
    }
    std::cerr << "[tavrin-desktop] navigation away from the app blocked: "
              << AppOrigins::originOf(url).toStdString() << '\n';
    // A pop-up that was opened only for this address has nothing to show.
    if (firstOfPopup) dropPopup();
    return false;
}

void AppPage::showPopup() {
    if (auto* view = qobject_cast<QWidget*>(parent()); view && !view->isVisible()) view->show();
}

void AppPage::dropPopup() {
    // Not from inside the engine's navigation callback.
    dropped_ = true;
    if (auto* view = qobject_cast<QWidget*>(parent())) QTimer::singleShot(0, view, &QWidget::close);
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return open_popup(env_); }

void AppPage::onPermissionRequested(const QUrl& origin, Feature feature) {
    const bool wanted = feature == MediaAudioCapture || feature == Notifications;
    const bool allowed = wanted && kind_ == Kind::Bridged && env_.origins.isAppOrigin(origin);
    setFeaturePermission(origin, feature, allowed ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void enable_printing(QWebEngineView* view) {
    QObject::connect(view, &QWebEngineView::printRequested, view, [view] {
        auto* printer = new QPrinter(QPrinter::HighResolution);
        QPrintDialog dialog(printer, view);
        if (dialog.exec() != QDialog::Accepted) {
            delete printer;
            return;
        }
        // The view prints asynchronously; the printer must live until it is done.
        QObject::connect(
            view, &QWebEngineView::printFinished, view, [printer](bool) { delete printer; },
            Qt::SingleShotConnection);
        view->print(printer);
    });
}

}  // namespace tavrin
