/*
 * Opens a page's URL on the desktop only after normalizing it and parsing it strictly; each
 * failing step, including the opener's own false result, answers with its own message.
 */
#include "app/capability.h"
#include "shell/qt/services/services.h"

namespace tavrin {

void register_url_open_service(ServiceTable& table, const ShellEnv& env) {
    table.add("plugin:shell|open", [&env](const ServiceCall& call, Responder respond) {
        const std::string url = text_arg(call.args, "url");
        auto normalized = normalize_open_url(url);
        if (!normalized) {
            respond(Answer::fail(normalized.error()));
            return;
        }
        // Always a parsed QUrl, never a command line.
        const QUrl target(QString::fromStdString(*normalized), QUrl::StrictMode);
        if (!target.isValid()) {
            respond(Answer::fail("invalid URL: " + url));
            return;
        }
        // An empty openUrl counts as a failure to open and is not called.
        if (!env.openUrl || !env.openUrl(target)) {
            respond(Answer::fail("could not open " + *normalized));
            return;
        }
        respond(Answer::json());
    });
}

}  // namespace tavrin
