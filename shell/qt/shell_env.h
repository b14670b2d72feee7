#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>
#include <QUrl>

class QWebEngineProfile;

namespace tavrin {

class WindowRegistry;
class QtHost;
class AppOrigins;
class CommandTable;
class ServiceTable;
class Capability;
struct AppContext;

// Hands a URL to the desktop (browser, mail program). Platform code behind a seam:
// tests record the URLs instead.
using UrlOpener = std::function<bool(const QUrl&)>;

// Parks raw-bytes answers for one read by the page; answers the URL to read them from.
using BlobParker = std::function<QString(std::vector<std::uint8_t>)>;

// Everything a window of the shell needs. Owned by main() (or a test); outlives
// every window.
struct ShellEnv {
    const AppContext& app;
    WindowRegistry& registry;
    QtHost& host;
    QWebEngineProfile* profile;
    const AppOrigins& origins;
    const CommandTable& commands;
    const ServiceTable& services;
    const Capability& capability;
    UrlOpener openUrl;
    BlobParker parkBlob;
};

}  // namespace tavrin
