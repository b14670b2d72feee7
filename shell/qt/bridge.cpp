/*
 * Connects a page's script calls to native commands and services, and carries answers and events
 * back. The constructor publishes the object on a web channel and injects the page script; from
 * then on call() takes each request through an origin check and argument parsing to the command
 * dispatcher or, after a capability check, to a service handler. Either one gets a Responder,
 * which leaves the answer in an inline slot for call() to return or posts it to go out through
 * reply(). The slot has no lock, because the Responder looks at it only on the GUI thread.
 */
#include "shell/qt/bridge.h"

#include <QFile>
#include <QPointer>
#include <QThread>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <iostream>

#include "app/capability.h"
#include "shell/core/json_util.h"
#include "shell/qt/app_origin.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/services.h"
#include "shell/qt/shell_window.h"

namespace tavrin {

namespace {

QString read_resource(const QString& path) {
    QFile file(path);
    // A resource that cannot be opened counts as empty text, so pageScript() still builds a
    // script, just without that part.
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "[tavrin-desktop] missing resource " << path.toStdString() << '\n';
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The capability scope argument of a service call: the URL for the opener, the path
// for file-system commands.
std::string scope_arg(const std::string& key, const nlohmann::json& args) {
    if (key == "plugin:shell|open") return text_arg(args, "url");
    // rfind() with position 0 is a prefix test, so all keys starting with "plugin:fs|" are
    // covered; other keys get an empty scope.
    if (key.rfind("plugin:fs|", 0) == 0) return text_arg(args, "path");
    return {};
}

}  // namespace

Bridge::Bridge(const ShellEnv& env, std::string label, QWebEnginePage* page, ShellWindow* window)
    : QObject(page), env_(env), label_(std::move(label)), page_(page), window_(window),
      channel_(new QWebChannel(this)) {
    channel_->registerObject(QStringLiteral("bridge"), this);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("tavrin-bridge"));
    // Runs before the page's own scripts, and in the same world as the channel, whose transport
    // object exists only there.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // Label and origins are written into the script text here, so later changes to either do not
    // reach this page.
    script.setSourceCode(pageScript(label_, env_.origins.origins()));
    page_->scripts().insert(script);
}

QString Bridge::pageScript(const std::string& label, const QStringList& origins) {
    nlohmann::json config = {{"label", label}, {"origins", nlohmann::json::array()}};
    for (const auto& o : origins) config["origins"].push_back(o.toStdString());
    // The order matters: the library and the config constant must come before the shim, and the
    // shared function scope lets it see both.
    return QStringLiteral("(function () {\n'use strict';\n") +
           read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
           QStringLiteral("\nconst config = ") + QString::fromStdString(dump_compact(config)) +
           QStringLiteral(";\n") + read_resource(QStringLiteral(":/tavrin/bridge.js")) +
           QStringLiteral("\n})();\n");
}

void Bridge::deliverEvent(const std::string& name, const std::string& payloadJson) {
    emit event(QString::fromStdString(name), QString::fromStdString(payloadJson));
}

bool Bridge::listensFor(const std::string& name) const {
    auto it = listening_.find(name);
    return it != listening_.end() && it->second > 0;
}

Responder Bridge::responderFor(int id) {
    // The answer may come from a pool thread and after the window is gone: it is
    // posted to the GUI thread and dropped there if this bridge no longer exists.
    // An answer given on the GUI thread while its call is still being dispatched is
    // kept for call() to return.
    QPointer<Bridge> self(this);
    // Host and thread are fetched now, because the bridge may no longer exist when the answer
    // comes.
    QtHost* host = &env_.host;
    QThread* gui = thread();
    return [self, host, gui, id](Answer result) mutable {
        // The thread is compared first, so another thread never reads the bridge's fields. An
        // answer for a call other than the one in the slot, or one arriving when the slot is
        // already filled, takes the posted route.
        if (QThread::currentThread() == gui && self && self->inlineId_ == id && !self->inlineAnswer_) {
            self->inlineAnswer_ = std::move(result);
            return;
        }
        host->post([self, id, result = std::move(result)]() mutable {
            if (self) self->answer(id, std::move(result));
        });
    };
}

std::pair<int, QString> Bridge::replyOf(Answer result) {
    switch (result.kind) {
    case Answer::Kind::Json:
        // Ready-made JSON text wins; the value is serialized only when that text is empty.
        return {ReplyJson, QString::fromStdString(result.text.empty() ? dump_compact(result.value) : result.text)};
    case Answer::Kind::Bytes:
        // Only the string from parkBlob() crosses the channel, not the bytes.
        return {ReplyBlobUrl, env_.parkBlob(std::move(result.bytes))};
    case Answer::Kind::Error:
        break;
    }
    return {ReplyError, QString::fromStdString(result.error)};
}

void Bridge::answer(int id, Answer result) {
    auto [status, data] = replyOf(std::move(result));
    emit reply(id, status, data);
}

QVariant Bridge::call(int id, const QString& kind, const QString& name, const QString& argsJson) {
    // Dispatching may run a nested event loop (a modal dialog) that serves further
    // calls: each keeps its own slot.
    const int outerId = std::exchange(inlineId_, id);
    std::optional<Answer> outerAnswer = std::exchange(inlineAnswer_, std::nullopt);
    dispatchCall(id, kind, name, argsJson);
    inlineId_ = outerId;
    // Takes this call's answer and puts the outer call's back in one step; the outer call may
    // already have been answered before the nested loop began.
    std::optional<Answer> mine = std::exchange(inlineAnswer_, std::move(outerAnswer));
    if (!mine) return {};
    auto [status, data] = replyOf(std::move(*mine));
    return QVariantList{status, data};
}

void Bridge::dispatchCall(int id, const QString& kind, const QString& name, const QString& argsJson) {
    // Created before the checks, so that refusals too come back as call()'s return value.
    Responder respond = responderFor(id);

    // The transport is reachable from whatever page the view shows; only pages of the
    // app origin may call anything.
    const QString origin = AppOrigins::originOf(page_->url());
    if (!env_.origins.isAppOrigin(origin)) {
        std::cerr << "[tavrin-desktop] bridge call from foreign origin " << origin.toStdString()
                  << " refused\n";
        respond(Answer::fail("calls from origin " + origin.toStdString() + " are not allowed"));
        return;
    }

    std::string argsText = argsJson.toStdString();
    auto args = parse_page_json(argsText);
    if (!args) {
        respond(Answer::fail("invalid arguments: not JSON"));
        return;
    }
    // A call without arguments arrives as null; handlers get an empty object instead.
    if (args->is_null()) *args = nlohmann::json::object();

    if (kind == QLatin1String("command")) {
        Invocation invocation{name.toStdString(), std::move(*args), label_};
        // The original text travels along with the parsed form, and is moved only now that parsing
        // is done with it.
        invocation.argsText = std::move(argsText);
        env_.commands.dispatch(std::move(invocation), std::move(respond));
    } else if (kind == QLatin1String("plugin")) {
        callService(name.toStdString(), *args, origin.toStdString(), std::move(respond));
    } else {
        respond(Answer::fail("unknown call kind " + kind.toStdString()));
    }
}

void Bridge::closeRequestSeen() {
    // This slot is exposed on the channel just like call(), so it needs the same origin check.
    if (!env_.origins.isAppOrigin(AppOrigins::originOf(page_->url()))) return;
    if (window_) window_->closeRequestSeen();
}

void Bridge::callService(const std::string& key, const nlohmann::json& args, const std::string& origin,
                         Responder respond) {
    // Comes before everything else, so a refused listen call is not counted as a listener.
    if (auto refusal = env_.capability.check(label_, origin, key, scope_arg(key, args))) {
        respond(Answer::fail(*refusal));
        return;
    }
    trackListener(key, args);
    const ServiceHandler* handler = env_.services.find(key);
    if (handler == nullptr) {
        respond(Answer::fail(key + " is not supported by this shell"));
        return;
    }
    (*handler)(ServiceCall{key, args, label_, QPointer<ShellWindow>(window_)}, std::move(respond));
}

void Bridge::trackListener(const std::string& key, const nlohmann::json& args) {
    if (key == "plugin:event|listen") {
        // A new event name starts at 0, so two listens give 2. The first unlisten leaves 1 and
        // listensFor() stays true; the second reaches 0 and removes the entry. An unlisten for an
        // unknown name changes nothing.
        ++listening_[text_arg(args, "event")];
    } else if (key == "plugin:event|unlisten") {
        auto it = listening_.find(text_arg(args, "event"));
        if (it != listening_.end() && --it->second <= 0) listening_.erase(it);
    }
}

}  // namespace tavrin
