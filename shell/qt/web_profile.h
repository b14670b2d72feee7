#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

class QObject;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;
class QWebEngineNotification;

namespace tavrin {

struct WebProfileConfig {
    QString name = QStringLiteral("tavrin");
    // <app data>/webview; empty when the app-data directory cannot be resolved (the
    // profile is then kept in memory only; start-up ends with a fatal error anyway).
    QString storagePath;
    QString cachePath;  // $XDG_CACHE_HOME/<identifier> (fallback ~/.cache/<identifier>)
    QWebEngineUrlSchemeHandler* schemeHandler = nullptr;  // serves tavrin://
    // Shows a Web Notification of an app page on the desktop.
    std::function<void(std::unique_ptr<QWebEngineNotification>)> notificationPresenter;
};

// The one web profile every window shares: persistent storage and cookies, our scheme,
// downloads through a save dialog. parent owns it; it must outlive every page.
QWebEngineProfile* create_web_profile(const WebProfileConfig& config, QObject* parent);

// $XDG_CACHE_HOME/<identifier>, else $HOME/.cache/<identifier>; nothing when neither is
// an absolute path.
std::optional<QString> cache_dir_for(const QString& identifier);

}  // namespace tavrin
