/*
 * Builds the web profile and finds the cache directory for it. The configuration decides whether
 * the profile persists, and the scheme handler and notification presenter are attached only when
 * set. Downloads reach a save dialog through a signal connection that lasts as long as the
 * profile.
 */
#include "shell/qt/web_profile.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>

namespace tavrin {

namespace {

void ask_where_to_save(QWebEngineDownloadRequest* download) {
    // The request must be accepted or cancelled before this handler returns.
    const QString suggested =
        QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    const QString path = QFileDialog::getSaveFileName(nullptr, QString(), suggested);
    // A dismissed dialog gives an empty path, and the download is then cancelled.
    if (path.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo target(path);
    // Directory and file name can only be changed before accept(), so both are set first.
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
}

}  // namespace

std::optional<QString> cache_dir_for(const QString& identifier) {
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME counts as unset and falls through to HOME, so the result never
    // depends on the working directory.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir(xdg).filePath(identifier);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) return QDir(home).filePath(QStringLiteral(".cache/") + identifier);
    return std::nullopt;
}

QWebEngineProfile* create_web_profile(const WebProfileConfig& config, QObject* parent) {
    // A named profile persists; Qt's default profile would forget every browser
    // storage (sign-in tokens, offline queue) at exit.
    QWebEngineProfile* profile = config.storagePath.isEmpty()
                                     ? new QWebEngineProfile(parent)
                                     : new QWebEngineProfile(config.name, parent);
    if (!config.storagePath.isEmpty()) {
        QDir().mkpath(config.storagePath);
        profile->setPersistentStoragePath(config.storagePath);
        // Forced persistence also stores session cookies, which would otherwise be dropped at
        // exit.
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    }
    if (!config.cachePath.isEmpty()) {
        QDir().mkpath(config.cachePath);
        profile->setCachePath(config.cachePath);
    }
    if (config.schemeHandler) profile->installUrlSchemeHandler("tavrin", config.schemeHandler);
    if (config.notificationPresenter) profile->setNotificationPresenter(config.notificationPresenter);
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &ask_where_to_save);
    return profile;
}

}  // namespace tavrin
