/*
 * Sends desktop notifications over the session bus, both for page calls to the service and for Web
 * Notifications coming from the profile. Both paths go through notify(), which drops the message
 * when there is no bus, so callers are not told whether anything appeared.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#include <QWebEngineNotification>

#include "shell/qt/services/services.h"

namespace tavrin {

DesktopNotifier::DesktopNotifier(QString appName) : appName_(std::move(appName)) {}

void DesktopNotifier::notify(const QString& title, const QString& body) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Order and types must match the Notify signature: 0u is the unsigned replaces_id for a new
    // notification, and -1 leaves the expiry time to the notification server.
    msg << appName_ << 0u << QString() << title << body << QStringList() << QVariantMap() << -1;
    // Fire and forget: a missing notification daemon must not hold anything up.
    bus.asyncCall(msg);
}

void DesktopNotifier::present(std::unique_ptr<QWebEngineNotification> notification) const {
    notify(notification->title(), notification->message());
    // Reports the notification as shown to the web engine, even when notify() found no bus.
    notification->show();
}

void register_notification_service(ServiceTable& table, const DesktopNotifier& notifier) {
    // Linux has no notification permission model: always granted.
    table.add("plugin:notification|is_permission_granted",
              [](const ServiceCall&, Responder respond) { respond(Answer::json(true)); });
    table.add("plugin:notification|request_permission",
              [](const ServiceCall&, Responder respond) { respond(Answer::json("granted")); });
    // Keeps a reference, so the notifier must outlive the calls.
    table.add("plugin:notification|notify", [&notifier](const ServiceCall& call, Responder respond) {
        notifier.notify(QString::fromStdString(text_arg(call.args, "title")),
                        QString::fromStdString(text_arg(call.args, "body")));
        respond(Answer::json());
    });
}

}  // namespace tavrin
