/*
 * Maps labels to windows under one mutex, which each method holds for its whole body. List results
 * are copies, so callers iterate without the lock, but the window pointers in them are not kept
 * alive by the registry.
 */
#include "shell/qt/window_registry.h"

namespace tavrin {

bool WindowRegistry::add(const std::string& label, ShellWindow* window) {
    std::lock_guard lock(mutex_);
    return windows_.emplace(label, window).second;
}

void WindowRegistry::remove(const std::string& label, ShellWindow* window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // Erases only when the label still maps to this window, so one whose add() failed cannot evict
    // the label's holder.
    if (it != windows_.end() && it->second == window) windows_.erase(it);
}

bool WindowRegistry::exists(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.count(label) != 0;
}

std::vector<std::string> WindowRegistry::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(windows_.size());
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

ShellWindow* WindowRegistry::find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<ShellWindow*> WindowRegistry::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<ShellWindow*> out;
    for (const auto& [_, w] : windows_) out.push_back(w);
    return out;
}

}  // namespace tavrin
