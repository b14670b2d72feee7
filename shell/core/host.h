#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace tavrin {

struct MenuModel;

// The only way the Qt-free core reaches the window framework. Every member may be
// called from any thread; once the application is shutting down every call is a
// no-op, so detached workers can never touch a torn-down GUI.
class Host {
public:
    virtual ~Host() = default;

    // Runs fn on the GUI thread (dropped after shutdown).
    virtual void post(std::function<void()> fn) = 0;

    virtual bool mainExists() = 0;
    // Evaluates script in the page of window "main"; ignored when there is no such window.
    virtual void evalInMain(const std::string& script) = 0;
    // Keeps script as a document-creation script of "main" under key (replacing the
    // previous script of that key) and also evaluates it now, so a page that loads or
    // reloads later still sees the latest state.
    virtual void setMainPageState(const std::string& key, const std::string& script) = 0;
    // Application event to every window's page and to the shell's own listeners.
    virtual void emitAll(const std::string& event, const nlohmann::json& payload) = 0;

    virtual void setMainTitle(const std::string& title) = 0;
    // Makes menu the application menu of every window, present and future, replacing
    // the previous one. GUI thread only; on failure the previous menu stays.
    virtual Result<void> setAppMenu(const MenuModel& menu) = 0;
    virtual bool windowExists(const std::string& label) = 0;
    // A close request that goes through the window's close path (guards, page listener).
    virtual void requestClose(const std::string& label) = 0;
    // Closes the window at once, bypassing every close guard.
    virtual void destroyWindow(const std::string& label) = 0;

    virtual void requestExit(int code) = 0;
    // Ends the event loop and re-executes the program after full teardown.
    virtual void restart() = 0;
};

}  // namespace tavrin
