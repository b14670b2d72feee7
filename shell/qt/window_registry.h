#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

class ShellWindow;

// Windows by label. Lookups that hand out a window happen on the GUI thread only;
// exists() and labels() may be called from any thread.
class WindowRegistry {
public:
    // False when the label is taken.
    bool add(const std::string& label, ShellWindow* window);
    void remove(const std::string& label, ShellWindow* window);

    bool exists(const std::string& label) const;
    std::vector<std::string> labels() const;

    // GUI thread only.
    ShellWindow* find(const std::string& label) const;
    std::vector<ShellWindow*> windows() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, ShellWindow*> windows_;
};

}  // namespace tavrin
