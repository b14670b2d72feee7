#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

// Application events for the shell's own (in-process) listeners. The host delivers
// every event it sends to the pages here too, on the GUI thread.
class EventBus {
public:
    using Listener = std::function<void(const nlohmann::json& payload)>;

    // Returns an id for off(). A listener may remove itself while it runs.
    int on(std::string event, Listener listener);
    // Called at most once, then removed.
    int once(std::string event, Listener listener);
    void off(int id);

    void publish(const std::string& event, const nlohmann::json& payload);

private:
    struct Entry {
        int id;
        std::string event;
        Listener listener;
        bool once;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    int nextId_ = 1;
};

}  // namespace tavrin
