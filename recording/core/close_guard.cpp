#include "recording/core/close_guard.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/core/host.h"

namespace tavrin::recording {

struct CloseGuard::State {
    std::atomic<bool> live{false};
    // The pending flush as its generation number, 0 when none. A watchdog only acts
    // on the flush it was started for, so one left over from an answered flush can
    // never cut short a later flush.
    std::atomic<std::uint64_t> pendingFlush{0};
    std::atomic<std::uint64_t> lastGeneration{0};
    std::mutex labelMutex;
    std::optional<std::string> pendingLabel;

    std::optional<std::string> takeLabel() {
        std::lock_guard lock(labelMutex);
        std::optional<std::string> out;
        out.swap(pendingLabel);
        return out;
    }

    // Watchdog bookkeeping: shutdown wakes sleeping watchdogs, the destructor waits
    // until none is left.
    std::mutex watchMutex;
    std::condition_variable watchCv;
    bool shutdown = false;
    int activeWatchdogs = 0;
};

CloseGuard::CloseGuard(Host& host, std::chrono::milliseconds watchdogDelay)
    : state_(std::make_shared<State>()), host_(host), delay_(watchdogDelay) {}

CloseGuard::~CloseGuard() {
    std::unique_lock lock(state_->watchMutex);
    state_->shutdown = true;
    state_->watchCv.notify_all();
    state_->watchCv.wait(lock, [&] { return state_->activeWatchdogs == 0; });
}

bool CloseGuard::onCloseRequested(const std::string& label) {
    if (!state_->live.load()) return false;
    // A flush is already pending: this request is dropped, not remembered.
    const std::uint64_t generation = ++state_->lastGeneration;
    std::uint64_t none = 0;
    if (!state_->pendingFlush.compare_exchange_strong(none, generation)) return true;
    {
        std::lock_guard lock(state_->labelMutex);
        state_->pendingLabel = label;
    }
    host_.emitAll("tavrin:recording-flush", nullptr);

    {
        std::lock_guard lock(state_->watchMutex);
        ++state_->activeWatchdogs;
    }
    std::thread([state = state_, &host = host_, delay = delay_, generation] {
        bool cancelled;
        {
            std::unique_lock lock(state->watchMutex);
            cancelled = state->watchCv.wait_for(lock, delay, [&] { return state->shutdown; });
        }
        std::uint64_t mine = generation;
        if (!cancelled && state->pendingFlush.compare_exchange_strong(mine, 0)) {
            state->live.store(false);
            if (auto label = state->takeLabel(); label && host.windowExists(*label)) host.destroyWindow(*label);
        }
        std::lock_guard lock(state->watchMutex);
        --state->activeWatchdogs;
        state->watchCv.notify_all();
    }).detach();
    return true;
}

void CloseGuard::setLive(bool live) { state_->live.store(live); }

void CloseGuard::flushDone() {
    state_->live.store(false);
    if (state_->pendingFlush.exchange(0) == 0) return;
    if (auto label = state_->takeLabel(); label && host_.windowExists(*label)) host_.requestClose(*label);
}

bool CloseGuard::live() const { return state_->live.load(); }

}  // namespace tavrin::recording
