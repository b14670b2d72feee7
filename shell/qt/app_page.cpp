#include "shell/qt/app_page.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineView>

#include <iostream>

#include "app/capability.h"
#include "shell/qt/app_origin.h"

namespace tavrin {

namespace {

// A window opened by a page: a plain view without the bridge, deleted when closed.
QWebEnginePage* open_popup(const ShellEnv& env) {
    auto* view = new QWebEngineView();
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
    view->show();
    return page;
}

}  // namespace

AppPage::AppPage(const ShellEnv& env, Kind kind, QObject* parent)
    : QWebEnginePage(env.profile, parent), env_(env), kind_(kind) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::onPermissionRequested);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (kind_ == Kind::Popup || !isMainFrame) return true;
    if (env_.origins.isAppOrigin(url)) return true;

    // Leaving the app origin would leave the page with the bridge's transport.
    const QString scheme = url.scheme().toLower();
    const bool external = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                          scheme == QLatin1String("mailto");
    const bool userLike = type == NavigationTypeLinkClicked || type == NavigationTypeTyped ||
                          type == NavigationTypeOther;
    if (external && userLike && env_.openUrl) {
        auto normalized = normalize_open_url(url.toString(QUrl::FullyEncoded).toStdString());
        if (normalized) env_.openUrl(QUrl(QString::fromStdString(*normalized), QUrl::StrictMode));
    }
    std::cerr << "[tavrin-desktop] navigation away from the app blocked: "
              << AppOrigins::originOf(url).toStdString() << '\n';
    return false;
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
