#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include "app/app_context.h"
#include "shell/core/commands.h"
#include "shell/core/task_pool.h"
#include "shell/qt/qt_shell.h"
#include "shell/qt/shell_window.h"

class QWebEnginePage;

namespace tavrin::test {

// Spins the event loop until pred holds or timeoutMs passed; answers pred().
bool wait_until(const std::function<bool()>& pred, int timeoutMs = 15000);

// Outcome of an async script: resolved (value as JSON text) or rejected (error text).
struct JsOutcome {
    bool ok = false;
    std::string value;
};

// Runs body (the inside of an async function) in page and waits for its promise.
JsOutcome run_async(QWebEnginePage* page, const QString& body, int timeoutMs = 15000);
// Runs a plain expression and answers its value as JSON text.
std::string eval(QWebEnginePage* page, const QString& expression);
bool wait_loaded(QWebEnginePage* page, int timeoutMs = 15000);
// Waits until the page has the bridge object.
bool wait_bridge(QWebEnginePage* page, int timeoutMs = 15000);

// A complete Qt shell over the fixture web build, with test-only commands:
//   test_echo (at once): answers its arguments; counts its calls
//   test_title (at once): needs `title` (text)
//   test_bytes (task): raw bytes 0, 1, 2, 255
//   test_gated_bytes (task): raw bytes once releaseGate() was called
// URLs handed to the desktop are recorded instead of opened.
class ShellFixture {
public:
    explicit ShellFixture(QString storagePath = {});
    ~ShellFixture();

    QtShell& shell() { return *shell_; }
    const ShellEnv& env() { return shell_->env(); }
    ShellWindow* openMain();
    ShellWindow* openWindow(const std::string& label);
    ShellWindow* window(const std::string& label) { return shell_->registry().find(label); }

    void releaseGate() { gate_.set_value(); }
    int gatedDone() const { return gatedDone_.load(); }

    std::vector<QUrl> opened;
    std::atomic<int> echoCalls{0};

private:
    std::promise<void> gate_;
    std::shared_future<void> gateOpen_{gate_.get_future().share()};
    std::atomic<int> gatedDone_{0};
    QTemporaryDir tmp_;
    AppContext app_;
    TaskPool pool_{2};
    CommandTable commands_{pool_};
    std::unique_ptr<QtShell> shell_;
};

}  // namespace tavrin::test
