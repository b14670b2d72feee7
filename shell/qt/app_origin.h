#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavrin {

// The origins whose pages count as the application's own: the embedded assets at
// tavrin://localhost and, in development builds, the dev server.
class AppOrigins {
public:
    static constexpr const char* kAssetOrigin = "tavrin://localhost";

    // devUrl: empty in release builds.
    explicit AppOrigins(const QString& devUrl = {});

    // "scheme://host[:port]" of url, or "null" when url has no such origin.
    static QString originOf(const QUrl& url);

    bool isAppOrigin(const QUrl& url) const;
    bool isAppOrigin(const QString& origin) const { return origins_.contains(origin); }
    const QStringList& origins() const { return origins_; }

    // The page every window starts from: the dev server or tavrin://localhost/index.html.
    QUrl startPage() const;
    // Resolves a window address ("index.html#/x", "/index.html", absolute) against the
    // start page; the result may lie outside the app origin (callers check).
    QUrl resolve(const QString& address) const;

private:
    QStringList origins_;
    QUrl start_;
};

}  // namespace tavrin
