#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace tavrin {
class Host;
}

namespace tavrin::recording {

// Holds a window's close while the page says a recording is live: asks every page
// to finish the recording ("tavrin:recording-flush"), then closes the window when
// the page answers, or destroys it when it has not answered within the watchdog
// delay.
class CloseGuard {
public:
    explicit CloseGuard(Host& host, std::chrono::milliseconds watchdogDelay = std::chrono::seconds(15));
    // Cancels waiting watchdogs and waits for them, so none outlives the host.
    ~CloseGuard();
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;

    // A close request of window label (GUI thread). True: the close is vetoed.
    bool onCloseRequested(const std::string& label);

    void setLive(bool live);
    void flushDone();
    bool live() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    Host& host_;
    std::chrono::milliseconds delay_;
};

}  // namespace tavrin::recording
