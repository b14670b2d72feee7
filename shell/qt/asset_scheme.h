#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;

namespace tavrin {

class AssetTable;
class BlobStore;

// Declares the "tavrin" scheme (tavrin://localhost/...) to the web engine as a
// secure, CORS-enabled scheme that may host service workers. Must run before
// the QApplication is constructed.
void register_app_scheme();

// Serves tavrin://localhost/<path> from the embedded asset table ("/" is
// "/index.html") and tavrin://localhost/__ipc/blob/<token> once from the blob
// store. Anything else, another host or method included, fails.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable& assets, BlobStore& blobs, QObject* parent = nullptr);
    ~AssetSchemeHandler() override;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    Bytes assetBytes(const std::string& key);

    const AssetTable& assets_;
    BlobStore& blobs_;
    QTimer* sweep_;
    // Decompressed files, kept so that windows opened later (popouts) do not
    // decompress the same scripts again. Bounded; files past the budget are
    // decompressed per request.
    std::mutex cacheMutex_;
    std::map<std::string, Bytes, std::less<>> cache_;
    std::size_t cacheBytes_ = 0;
};

}  // namespace tavrin
