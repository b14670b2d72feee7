/*
 * Records what the code under test asks of its host and hands the records back to the test as
 * copies. One mutex guards all the state, so calls may come from several threads. A test usually
 * sets up windows and failures first, lets the code run, drains the queue with runPosted() and
 * then checks the records. After shutDown() new requests leave no trace, while earlier records
 * stay readable.
 */
#include "fake_host.h"

namespace tavrin::testing {

void FakeHost::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (down_) return;
        if (!inline_) {
            posted_.push_back(std::move(fn));
            return;
        }
    }
    // Runs after the lock is released: fn may call back into this host, and locking a std::mutex
    // twice on one thread is undefined behaviour.
    fn();
}

bool FakeHost::mainExists() {
    std::lock_guard lock(mutex_);
    return !down_ && windows_.count("main") != 0;
}

void FakeHost::evalInMain(const std::string& script) {
    std::lock_guard lock(mutex_);
    if (down_ || windows_.count("main") == 0) return;
    evals_.push_back(script);
}

void FakeHost::setMainPageState(const std::string& key, const std::string& script) {
    std::lock_guard lock(mutex_);
    if (down_) return;
    // Kept even when there is no main window, in which case nothing is evaluated. A second script
    // for the same key replaces the first here, while evals_ keeps both.
    pageStates_[key] = script;
    if (windows_.count("main") != 0) evals_.push_back(script);
}

void FakeHost::emitAll(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    if (down_) return;
    emitted_.push_back({event, payload});
}

void FakeHost::setMainTitle(const std::string& title) {
    std::lock_guard lock(mutex_);
    if (down_ || windows_.count("main") == 0) return;
    titles_.push_back(title);
}

Result<void> FakeHost::setAppMenu(const MenuModel& menu) {
    std::lock_guard lock(mutex_);
    // Tested before the failure text, so a host that is down reports success even if
    // setMenuFailure() was given an error.
    if (down_) return {};
    if (menuFailure_) return Error{*menuFailure_};
    menus_.push_back(menu);
    return {};
}

bool FakeHost::windowExists(const std::string& label) {
    std::lock_guard lock(mutex_);
    return !down_ && windows_.count(label) != 0;
}

void FakeHost::requestClose(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (down_) return;
    // Only the request is noted; the window goes on existing until destroyWindow() or setWindows()
    // removes it.
    closeRequests_.push_back(label);
}

void FakeHost::destroyWindow(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (down_) return;
    destroyed_.push_back(label);
    windows_.erase(label);
}

void FakeHost::requestExit(int code) {
    std::lock_guard lock(mutex_);
    if (down_) return;
    exitCodes_.push_back(code);
}

void FakeHost::restart() {
    std::lock_guard lock(mutex_);
    if (down_) return;
    ++restarts_;
}

void FakeHost::setWindows(std::set<std::string> labels) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(labels);
}

void FakeHost::setPostsRunInline(bool on) {
    std::lock_guard lock(mutex_);
    // Affects later posts only; functions already queued still wait for runPosted().
    inline_ = on;
}

void FakeHost::setMenuFailure(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    menuFailure_ = std::move(error);
}

void FakeHost::shutDown() {
    std::lock_guard lock(mutex_);
    down_ = true;
    // Drops queued functions unrun. A batch that runPosted() has already swapped out still runs to
    // its end.
    posted_.clear();
}

std::size_t FakeHost::runPosted() {
    std::size_t ran = 0;
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            // Taking the whole queue lets the functions run unlocked and post more, which land in
            // the emptied queue and form the next batch. If two are queued and the first posts
            // another, batches of 2 and 1 run and the answer is 3. A function that always posts
            // itself again would keep this loop from ending.
            batch.swap(posted_);
        }
        if (batch.empty()) return ran;
        for (auto& fn : batch) {
            fn();
            ++ran;
        }
    }
}

std::vector<std::string> FakeHost::evals() const {
    std::lock_guard lock(mutex_);
    return evals_;
}

std::map<std::string, std::string> FakeHost::pageStates() const {
    std::lock_guard lock(mutex_);
    return pageStates_;
}

std::vector<MenuModel> FakeHost::menus() const {
    std::lock_guard lock(mutex_);
    return menus_;
}

std::vector<FakeHost::Emitted> FakeHost::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<std::string> FakeHost::titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
}

std::vector<std::string> FakeHost::closeRequests() const {
    std::lock_guard lock(mutex_);
    return closeRequests_;
}

std::vector<std::string> FakeHost::destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

std::vector<int> FakeHost::exitCodes() const {
    std::lock_guard lock(mutex_);
    return exitCodes_;
}

int FakeHost::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

std::size_t FakeHost::pendingPosts() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
}

}  // namespace tavrin::testing
