/*
 * Keeps in-process listeners in subscription order and calls those whose event name matches, on
 * the thread that publishes.
 */
#include "shell/qt/event_bus.h"

#include <algorithm>

namespace tavrin {

int EventBus::on(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    int id = nextId_++;
    entries_.push_back({id, std::move(event), std::move(listener), false});
    return id;
}

int EventBus::once(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    int id = nextId_++;
    entries_.push_back({id, std::move(event), std::move(listener), true});
    return id;
}

void EventBus::off(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void EventBus::publish(const std::string& event, const nlohmann::json& payload) {
    // Listeners run without the lock so they may subscribe or unsubscribe.
    std::vector<Listener> toRun;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->event != event) {
                ++it;
                continue;
            }
            // Copied, so a listener unsubscribed by an earlier one still runs in this round, while
            // one added meanwhile waits for the next.
            toRun.push_back(it->listener);
            // One-time entries go before any listener runs, so publishing the same event from
            // inside a listener cannot call them twice.
            it = it->once ? entries_.erase(it) : std::next(it);
        }
    }
    for (auto& listener : toRun) listener(payload);
}

}  // namespace tavrin
