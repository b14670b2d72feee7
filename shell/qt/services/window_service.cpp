/*
 * Creates windows for pages and runs operations on existing ones. Creation checks label,
 * capability, uniqueness, origin and size before a ShellWindow is built, so a refused call leaves
 * no window behind. Operations on a single window go through on_window, which looks the target up
 * in the registry, runs a short body synchronously and sends the Answer it returns. The handlers
 * hold a reference to the ShellEnv, which must therefore outlive them.
 */
#include <QWebEngineView>

#include "app/capability.h"
#include "shell/qt/app_origin.h"
#include "shell/qt/services/services.h"
#include "shell/qt/shell_window.h"
#include "shell/qt/window_registry.h"

namespace tavrin {

namespace {

// A positive whole size from args[key], the fallback when absent; nothing when invalid.
std::optional<int> size_arg(const nlohmann::json& args, const char* key, int fallback) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return fallback;
    if (!it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // The negated range also refuses NaN; 0.5 and 100001 fail as well.
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    // Drops the fraction, so 640.9 becomes 640; the lower bound of 1 keeps the result from being
    // 0.
    return static_cast<int>(v);
}

Answer create(const ShellEnv& env, const nlohmann::json& args) {
    const std::string label = text_arg(args, "label");
    if (label.empty()) return Answer::fail("window label must be a non-empty text");
    if (!env.capability.windowAllowed(label))
        return Answer::fail("window label " + label + " is not allowed by the capability");
    // Calls address windows by label, so two windows sharing one could not be told apart.
    if (env.registry.exists(label)) return Answer::fail("a window with label " + label + " already exists");

    const QUrl url = env.origins.resolve(QString::fromStdString(text_arg(args, "url")));
    // Tests the resolved URL, the same one the window will load, rather than the text the page
    // sent.
    if (!url.isValid() || !env.origins.isAppOrigin(url))
        return Answer::fail("window url must be on the app origin: " + text_arg(args, "url"));

    const auto width = size_arg(args, "width", 800);
    const auto height = size_arg(args, "height", 600);
    // A width of 0 fails the call; only an absent or null width becomes 800.
    if (!width || !height) return Answer::fail("window width and height must be positive numbers");

    WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = QString::fromStdString(text_arg(args, "title", "Tavrin"));
    spec.size = QSize(*width, *height);
    spec.resizable = bool_arg(args, "resizable", true);
    spec.center = bool_arg(args, "center", false);
    spec.alwaysOnTop = bool_arg(args, "alwaysOnTop", false);
    spec.fullscreen = bool_arg(args, "fullscreen", false);
    spec.focus = bool_arg(args, "focus", true);
    spec.visible = bool_arg(args, "visible", true);
    // "fileDrop" needs nothing: drops always reach the page, the shell takes none.
    new ShellWindow(env, spec);
    // No pointer is kept: the window registers itself and is deleted on close. The answer means
    // that it was created, not that its page has loaded.
    return Answer::json();
}

// Handler for a call that addresses an existing window by its "label" argument.
ServiceHandler on_window(const ShellEnv& env, std::function<Answer(ShellWindow&, const nlohmann::json&)> body) {
    return [&env, body = std::move(body)](const ServiceCall& call, Responder respond) {
        // Without a label the call applies to the calling window itself.
        const std::string label = text_arg(call.args, "label", call.windowLabel);
        ShellWindow* w = env.registry.find(label);
        if (w == nullptr) {
            respond(Answer::fail("window not found: " + label));
            return;
        }
        // The body may close w and still return normally, because Qt defers the deletion of a
        // WA_DeleteOnClose window to the event loop.
        respond(body(*w, call.args));
    };
}

}  // namespace

void register_window_service(ServiceTable& table, const ShellEnv& env) {
    table.add("plugin:webview|create_webview_window",
              [&env](const ServiceCall& call, Responder respond) { respond(create(env, call.args)); });
    table.add("plugin:window|get_all_windows", [&env](const ServiceCall&, Responder respond) {
        nlohmann::json list = nlohmann::json::array();
        // The double braces make an object, so a single window labelled "a" is listed as
        // [{"label":"a"}].
        for (const auto& label : env.registry.labels()) list.push_back({{"label", label}});
        respond(Answer::json(std::move(list)));
    });
    table.add("plugin:window|set_focus", on_window(env, [](ShellWindow& w, const nlohmann::json&) {
                  // Raising and activating alone do not restore a minimized window.
                  if (w.isMinimized()) w.showNormal();
                  w.raise();
                  w.activateWindow();
                  return Answer::json();
              }));
    table.add("plugin:window|close", on_window(env, [](ShellWindow& w, const nlohmann::json&) {
                  // Only a request: the close guard or a listening page can keep the window open,
                  // and the answer is null either way.
                  w.close();
                  return Answer::json();
              }));
    table.add("plugin:window|destroy", on_window(env, [](ShellWindow& w, const nlohmann::json&) {
                  // Unlike close, this asks neither the guard nor the page.
                  w.destroyNow();
                  return Answer::json();
              }));
    table.add("plugin:window|set_always_on_top", on_window(env, [](ShellWindow& w, const nlohmann::json& args) {
                  w.setAlwaysOnTop(bool_arg(args, "value", false));
                  return Answer::json();
              }));
    table.add("plugin:window|set_fullscreen", on_window(env, [](ShellWindow& w, const nlohmann::json& args) {
                  // A missing value counts as off. Turning off acts only on a full-screen window,
                  // so a maximized one keeps its state.
                  if (bool_arg(args, "value", false)) w.showFullScreen();
                  else if (w.isFullScreen()) w.showNormal();
                  return Answer::json();
              }));
    table.add("plugin:window|is_fullscreen", on_window(env, [](ShellWindow& w, const nlohmann::json&) {
                  return Answer::json(w.isFullScreen());
              }));
}

}  // namespace tavrin
