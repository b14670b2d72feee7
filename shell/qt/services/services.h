#pragma once

#include <memory>

#include <QString>

#include "shell/qt/services.h"
#include "shell/qt/shell_env.h"

class QWebEngineNotification;

namespace tavrin {

struct ProductInfo;

// Desktop notifications through org.freedesktop.Notifications on the session bus.
// Without a session bus nothing is shown (Linux has no permission model to ask).
class DesktopNotifier {
public:
    explicit DesktopNotifier(QString appName);
    void notify(const QString& title, const QString& body) const;
    // For Web Notifications of app pages (QWebEngineProfile's presenter).
    void present(std::unique_ptr<QWebEngineNotification> notification) const;

private:
    QString appName_;
};

// Each adds the handlers of one framework service. The capability check happens in
// the bridge before a handler runs.
void register_dialog_service(ServiceTable& table);
void register_url_open_service(ServiceTable& table, const ShellEnv& env);
void register_notification_service(ServiceTable& table, const DesktopNotifier& notifier);
void register_window_service(ServiceTable& table, const ShellEnv& env);
void register_event_service(ServiceTable& table, const ShellEnv& env);
void register_app_service(ServiceTable& table, const ProductInfo& product);

}  // namespace tavrin
