/*
 * Builds the list of origins that count as the app's own and keeps the start page that window
 * addresses are resolved against. The URL check passes through the same originOf that made the dev
 * server's entry, so both sides are written alike.
 */
#include "shell/qt/app_origin.h"

namespace tavrin {

AppOrigins::AppOrigins(const QString& devUrl) {
    origins_ << QString::fromLatin1(kAssetOrigin);
    start_ = QUrl(QStringLiteral("tavrin://localhost/index.html"));
    if (!devUrl.isEmpty()) {
        QUrl dev(devUrl);
        const QString origin = originOf(dev);
        // Keeps "null" out of the list, so a URL without a host never matches.
        if (origin != QLatin1String("null")) {
            origins_ << origin;
            start_ = dev;
        }
    }
}

QString AppOrigins::originOf(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("null");
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    const bool defaultPort = (port == 80 && url.scheme() == QLatin1String("http")) ||
                             (port == 443 && url.scheme() == QLatin1String("https"));
    if (port != -1 && !defaultPort) origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

bool AppOrigins::isAppOrigin(const QUrl& url) const { return origins_.contains(originOf(url)); }

QUrl AppOrigins::resolve(const QString& address) const {
    if (address.isEmpty()) return start_;
    return start_.resolved(QUrl(address));
}

QUrl AppOrigins::startPage() const { return start_; }

}  // namespace tavrin
