/*
 * Maps capability keys to service handlers and reads optional call arguments, using a fallback
 * where their JSON shape is wrong.
 */
#include "shell/qt/services.h"

namespace tavrin {

// A second add under the same key replaces the first handler.
void ServiceTable::add(std::string key, ServiceHandler handler) { handlers_[std::move(key)] = std::move(handler); }

const ServiceHandler* ServiceTable::find(const std::string& key) const {
    auto it = handlers_.find(key);
    return it == handlers_.end() ? nullptr : &it->second;
}

std::string text_arg(const nlohmann::json& args, const char* key, const std::string& fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    // An explicit empty text is still a text and comes back empty, not as the fallback.
    if (it == args.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool bool_arg(const nlohmann::json& args, const char* key, bool fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    // Nothing is converted: 1 or "true" gives the fallback.
    if (it == args.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

}  // namespace tavrin
