#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/host.h"
#include "shell/core/menu.h"

namespace tavrin::testing {

// A Host that records every call. Thread-safe like the real one. Posted functions
// are queued until runPosted() (or run at once with postsRunInline).
class FakeHost : public Host {
public:
    struct Emitted {
        std::string event;
        nlohmann::json payload;
    };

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

    // Set-up of the fake world.
    void setWindows(std::set<std::string> labels);  // "main" among them = main exists
    void setPostsRunInline(bool on);
    // The error text setAppMenu fails with; nothing = it succeeds.
    void setMenuFailure(std::optional<std::string> error);
    // After shutdown every call is ignored, as in the real host.
    void shutDown();

    // Runs queued posts in order (including ones they post); answers how many ran.
    std::size_t runPosted();

    // Copies of what was recorded.
    std::vector<std::string> evals() const;
    std::map<std::string, std::string> pageStates() const;
    std::vector<Emitted> emitted() const;
    std::vector<std::string> titles() const;
    std::vector<MenuModel> menus() const;  // every menu set, in order
    std::vector<std::string> closeRequests() const;
    std::vector<std::string> destroyed() const;
    std::vector<int> exitCodes() const;
    int restarts() const;
    std::size_t pendingPosts() const;

private:
    mutable std::mutex mutex_;
    bool down_ = false;
    bool inline_ = false;
    std::set<std::string> windows_{"main"};
    std::vector<std::function<void()>> posted_;
    std::vector<std::string> evals_;
    std::map<std::string, std::string> pageStates_;
    std::vector<Emitted> emitted_;
    std::vector<std::string> titles_;
    std::vector<MenuModel> menus_;
    std::optional<std::string> menuFailure_;
    std::vector<std::string> closeRequests_;
    std::vector<std::string> destroyed_;
    std::vector<int> exitCodes_;
    int restarts_ = 0;
};

}  // namespace tavrin::testing
