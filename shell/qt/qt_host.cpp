/*
 * Carries out requests from any thread on the application's windows by queueing them to the GUI
 * thread. Most members wrap their work in post() and look the window up by label only when it
 * runs, so a window that has closed meanwhile is skipped. The menu and the page-state scripts are
 * kept here as well, so that windows created later can be given them. Once beginShutdown() has set
 * the flag, post() queues nothing more.
 */
#include "shell/qt/qt_host.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "shell/core/json_util.h"
#include "shell/qt/menu_qt.h"
#include "shell/qt/shell_window.h"

namespace tavrin {

namespace {
const std::string kMain = "main";
}

QtHost::QtHost(WindowRegistry& registry, EventBus& events) : registry_(registry), events_(events) {}

QtHost::~QtHost() { beginShutdown(); }

void QtHost::beginShutdown() {
    std::lock_guard lock(postMutex_);
    down_.store(true);
}

void QtHost::post(std::function<void()> fn) {
    // The lock orders posts against beginShutdown(): nothing is queued once it returned.
    std::lock_guard lock(postMutex_);
    if (down_.load()) return;
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            // Checked again for work that was queued before shutdown began but runs after it.
            // Since the call is always queued, fn runs without postMutex_ held and may itself
            // post.
            if (!down_.load()) fn();
        },
        Qt::QueuedConnection);
}

bool QtHost::mainExists() { return !down_.load() && registry_.exists(kMain); }

Result<void> QtHost::setAppMenu(const MenuModel& menu) {
    if (down_.load()) return {};
    // Checked before anything is stored, so a bad accelerator leaves the previous menu in place
    // everywhere.
    if (auto checked = check_menu_model(menu); !checked) return checked;
    menu_ = menu;
    for (auto* w : registry_.windows()) installMenu(*w);
    return {};
}

void QtHost::requestQuit() {
    if (down_.load()) return;
    quitting_ = true;
    if (auto* main = registry_.find(kMain)) {
        main->close();
        return;
    }
    // With no main window to close, nothing else would lead to the exit.
    mainWindowGone();
}

void QtHost::mainWindowGone() {
    // Closing the main window ends the program here only if a quit was requested first.
    if (!quitting_) return;
    // The same end as the menu id "quit": the server is stopped, then the loop exits.
    post([this] {
        if (menuHandler_) menuHandler_("quit");
        else QCoreApplication::exit(0);
    });
}

void QtHost::installMenu(ShellWindow& window) {
    if (!menu_) return;
    window.setMenuBar(make_menu_bar(*menu_, window, [this](const std::string& id) {
        if (menuHandler_) menuHandler_(id);
    }));
}

bool QtHost::windowExists(const std::string& label) { return !down_.load() && registry_.exists(label); }

void QtHost::evalInMain(const std::string& script) {
    post([this, script] {
        if (auto* w = registry_.find(kMain)) w->runScript(script);
    });
}

void QtHost::setMainPageState(const std::string& key, const std::string& script) {
    post([this, key, script] {
        // Stored even without a main window, for installPageState() to hand over later; a new
        // script under the same key replaces the old one.
        pageState_[key] = script;
        if (auto* w = registry_.find(kMain)) {
            w->setPageStateScript(key, script);
            w->runScript(script);
        }
    });
}

void QtHost::installPageState(ShellWindow& main) const {
    for (const auto& [key, script] : pageState_) main.setPageStateScript(key, script);
}

void QtHost::emitAll(const std::string& event, const nlohmann::json& payload) {
    post([this, event, payload] {
        // Serialized once and shared by all windows; in-process listeners get the JSON value
        // itself, after the windows.
        const std::string json = dump_compact(payload);
        for (auto* w : registry_.windows()) w->deliverEvent(event, json);
        events_.publish(event, payload);
    });
}

void QtHost::setMainTitle(const std::string& title) {
    post([this, title] {
        if (auto* w = registry_.find(kMain)) w->setWindowTitle(QString::fromStdString(title));
    });
}

void QtHost::requestClose(const std::string& label) {
    post([this, label] {
        if (auto* w = registry_.find(label)) w->close();
    });
}

void QtHost::destroyWindow(const std::string& label) {
    post([this, label] {
        if (auto* w = registry_.find(label)) w->destroyNow();
    });
}

void QtHost::requestExit(int code) {
    post([code] { QCoreApplication::exit(code); });
}

void QtHost::restart() {
    post([this] {
        // Set before the loop is told to exit, so restartRequested() is already true when it ends.
        restart_.store(true);
        QCoreApplication::exit(0);
    });
}

}  // namespace tavrin
