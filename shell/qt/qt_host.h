#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>

#include "shell/core/host.h"
#include "shell/core/menu.h"
#include "shell/qt/event_bus.h"
#include "shell/qt/window_registry.h"

namespace tavrin {

class ShellWindow;

// The Host seam on Qt. Every member may be called from any thread: work that touches
// windows is posted to the GUI thread. After beginShutdown() nothing is posted any more.
class QtHost final : public QObject, public Host {
    Q_OBJECT
public:
    // Decides whether a close request of a window is held back (true = veto). Filled
    // by the recording close guard; empty means every close goes ahead.
    using CloseGuard = std::function<bool(const std::string& label)>;

    // Must be constructed on the GUI thread.
    QtHost(WindowRegistry& registry, EventBus& events);
    ~QtHost() override;

    void post(std::function<void()> fn) override;
    bool mainExists() override;
    void evalInMain(const std::string& script) override;
    void setMainPageState(const std::string& key, const std::string& script) override;
    void emitAll(const std::string& event, const nlohmann::json& payload) override;
    void setMainTitle(const std::string& title) override;
    Result<void> setAppMenu(const MenuModel& menu) override;
    bool windowExists(const std::string& label) override;
    void requestClose(const std::string& label) override;
    void destroyWindow(const std::string& label) override;
    void requestExit(int code) override;
    void restart() override;

    // From here on every call is a no-op. Called when the event loop is about to end.
    void beginShutdown();
    bool shuttingDown() const { return down_.load(); }
    bool restartRequested() const { return restart_.load(); }

    // GUI thread only.
    void setCloseGuard(CloseGuard guard) { closeGuard_ = std::move(guard); }
    const CloseGuard& closeGuard() const { return closeGuard_; }
    // Receives the ids of activated custom menu items (GUI thread).
    void setMenuHandler(std::function<void(const std::string& id)> handler) { menuHandler_ = std::move(handler); }
    // The user asked to quit (Ctrl+Q): the main window is closed as a close request
    // would close it (the recording guard and the page's own save run), and the
    // program ends once it is gone, whatever other windows are open.
    void requestQuit();
    // Called when the main window goes away.
    void mainWindowGone();
    // Gives a newly created window the application menu, if one is set.
    void installMenu(ShellWindow& window);
    // Puts the kept page-state scripts into a newly created "main" window.
    void installPageState(ShellWindow& main) const;

    WindowRegistry& registry() { return registry_; }
    EventBus& events() { return events_; }

private:
    WindowRegistry& registry_;
    EventBus& events_;
    std::mutex postMutex_;
    std::atomic<bool> down_{false};
    std::atomic<bool> restart_{false};
    CloseGuard closeGuard_;
    std::map<std::string, std::string> pageState_;  // GUI thread only
    std::optional<MenuModel> menu_;                  // GUI thread only
    std::function<void(const std::string&)> menuHandler_;
    bool quitting_ = false;  // GUI thread only
};

}  // namespace tavrin
