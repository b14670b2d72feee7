#include "shell/qt/asset_scheme.h"

#include <QIODevice>
#include <QtGlobal>
#include <QTimer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/assets/asset_table.h"
#include "shell/qt/blob_store.h"

namespace tavrin {
namespace {

constexpr char kScheme[] = "tavrin";
constexpr char kHost[] = "localhost";
// Files over 8 MiB are never cached and are read again for each request.
constexpr std::size_t kCacheFileLimit = std::size_t{8} << 20;
// 48 MiB in total. assetBytes evicts nothing, so once the budget is used up, files that no longer
// fit are read each time.
constexpr std::size_t kCacheBudget = std::size_t{48} << 20;

// A read-only device over bytes it shares ownership of, so cached files and
// blobs reach the engine without another copy.
class BytesDevice final : public QIODevice {
public:
    BytesDevice(std::shared_ptr<const std::vector<std::uint8_t>> bytes, QObject* parent)
        : QIODevice(parent), bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return static_cast<qint64>(bytes_->size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const auto at = static_cast<std::size_t>(pos());
        // At the end, -1 tells the reader that no more data will come; a read of zero bytes is
        // answered with 0.
        if (at >= bytes_->size()) return maxSize > 0 ? -1 : 0;
        const std::size_t n = std::min(bytes_->size() - at, static_cast<std::size_t>(maxSize));
        std::memcpy(data, bytes_->data() + at, n);
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// Exactly 32 lowercase hex digits; other text is turned away before the store is asked.
bool isBlobToken(std::string_view token) {
    return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// Must run before the application object is created, since Qt WebEngine takes custom schemes only
// at startup.
void register_app_scheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme |
                    QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ServiceWorkersAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const AssetTable& assets, BlobStore& blobs, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets), blobs_(blobs), sweep_(new QTimer(this)) {
    // Blobs nobody fetched are released even when no further blob is parked.
    sweep_->setInterval(std::chrono::seconds(15));
    connect(sweep_, &QTimer::timeout, this, [this] { blobs_.drop_expired(); });
    sweep_->start();
}

AssetSchemeHandler::~AssetSchemeHandler() = default;

AssetSchemeHandler::Bytes AssetSchemeHandler::assetBytes(const std::string& key) {
    {
        // The lock covers only the lookup, so a slow read does not hold up other callers. Two
        // callers may then read the same file at once.
        std::lock_guard lock(cacheMutex_);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    auto raw = assets_.read(key);
    if (!raw) return nullptr;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw));
    std::lock_guard lock(cacheMutex_);
    // The emplace comes last, so it runs only when both limits hold, and it fails if another
    // caller stored the key first, which keeps the size from being counted twice. With 45 MiB
    // held, a 3 MiB file is stored and a 4 MiB one is only returned.
    if (bytes->size() <= kCacheFileLimit && cacheBytes_ + bytes->size() <= kCacheBudget &&
        cache_.emplace(key, bytes).second) {
        cacheBytes_ += bytes->size();
    }
    return bytes;
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // The scheme has no ports (the engine drops them), so the host alone decides.
    if (url.scheme() != QLatin1String(kScheme) || url.host() != QLatin1String(kHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    std::string path = url.path(QUrl::FullyDecoded).toStdString();
    if (path.empty() || path == "/") path = "/index.html";

    if (path.starts_with(kBlobPathPrefix)) {
        const std::string_view token = std::string_view(path).substr(kBlobPathPrefix.size());
        std::optional<std::vector<std::uint8_t>> bytes;
        if (isBlobToken(token)) bytes = blobs_.take(token);
        if (!bytes) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        // The job is the device's parent, so the device lives until the job is destroyed.
        job->reply(QByteArrayLiteral("application/octet-stream"), new BytesDevice(std::move(shared), job));
        return;
    }

    // Looked up first so that an unknown path reports "not found", while a listed asset that
    // cannot be read reports a failed request.
    if (!assets_.find(path)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    Bytes bytes = assetBytes(path);
    if (!bytes) {
        qWarning("asset %s does not decompress", path.c_str());
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    const std::string_view mime = mime_type_for(path);
    job->reply(QByteArray(mime.data(), static_cast<qsizetype>(mime.size())),
               new BytesDevice(std::move(bytes), job));
}

}  // namespace tavrin
