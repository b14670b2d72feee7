/*
 * Lets pages emit events through the host or to one window chosen by label, and acknowledges
 * listener registrations. The handlers refuse a call without an event name; otherwise they pass
 * the event on, where there is one to send, and answer null.
 */
#include "shell/core/json_util.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/services/services.h"
#include "shell/qt/shell_window.h"
#include "shell/qt/window_registry.h"

namespace tavrin {

namespace {

// An absent payload becomes JSON null; a present one is passed on with whatever type it has.
nlohmann::json payload_of(const nlohmann::json& args) {
    auto it = args.find("payload");
    return it == args.end() ? nlohmann::json() : *it;
}

}  // namespace

void register_event_service(ServiceTable& table, const ShellEnv& env) {
    // The bridge keeps count of the page's listeners; nothing else to do here.
    auto named = [](const ServiceCall& call, Responder respond) {
        // text_arg turns a missing or non-text name into an empty text, so this one test covers
        // those cases too.
        if (text_arg(call.args, "event").empty()) {
            respond(Answer::fail("event name must be a non-empty text"));
            return;
        }
        respond(Answer::json());
    };
    table.add("plugin:event|listen", named);
    table.add("plugin:event|unlisten", named);

    table.add("plugin:event|emit", [&env](const ServiceCall& call, Responder respond) {
        const std::string event = text_arg(call.args, "event");
        if (event.empty()) {
            respond(Answer::fail("event name must be a non-empty text"));
            return;
        }
        env.host.emitAll(event, payload_of(call.args));
        respond(Answer::json());
    });
    table.add("plugin:event|emit_to", [&env](const ServiceCall& call, Responder respond) {
        const std::string event = text_arg(call.args, "event");
        if (event.empty()) {
            respond(Answer::fail("event name must be a non-empty text"));
            return;
        }
        // A window that is gone simply does not get it.
        if (ShellWindow* w = env.registry.find(text_arg(call.args, "label")))
            w->deliverEvent(event, dump_compact(payload_of(call.args)));
        respond(Answer::json());
    });
}

}  // namespace tavrin
