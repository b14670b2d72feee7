#pragma once

#include <functional>
#include <map>
#include <string>

#include <QPointer>
#include <nlohmann/json.hpp>

#include "shell/core/commands.h"

namespace tavrin {

class ShellWindow;

// One call of a framework service ("plugin:<service>|<command>") that already passed
// the origin and capability checks.
struct ServiceCall {
    std::string key;
    nlohmann::json args;
    std::string windowLabel;        // the calling window
    QPointer<ShellWindow> window;   // null once it is gone
};

// Runs on the GUI thread; answers through respond exactly once (later is fine).
using ServiceHandler = std::function<void(const ServiceCall&, Responder respond)>;

// Framework services by capability key.
class ServiceTable {
public:
    void add(std::string key, ServiceHandler handler);
    const ServiceHandler* find(const std::string& key) const;

private:
    std::map<std::string, ServiceHandler> handlers_;
};

// Reads an optional text argument; fallback when absent or not a text.
std::string text_arg(const nlohmann::json& args, const char* key, const std::string& fallback = {});
bool bool_arg(const nlohmann::json& args, const char* key, bool fallback);

}  // namespace tavrin
