#pragma once

#include <map>
#include <optional>
#include <utility>
#include <string>

#include <QObject>
#include <QString>
#include <QVariant>

#include "shell/core/commands.h"
#include "shell/qt/shell_env.h"

class QWebEnginePage;
class QWebChannel;

namespace tavrin {

class ShellWindow;

// Native end of the page bridge of one window, published on the page's QWebChannel
// as "bridge". The page calls call(); every call is answered exactly once through
// reply() with the same id (dropped if the window is gone by then).
class Bridge : public QObject {
    Q_OBJECT
public:
    // Reply status values (the page shim knows them).
    enum Status { ReplyJson = 0, ReplyBlobUrl = 1, ReplyError = 2 };

    // Installs the channel and the page shim on page. window is the owning window
    // (may be null for a bare page in tests); label is how the page is known.
    Bridge(const ShellEnv& env, std::string label, QWebEnginePage* page, ShellWindow* window);

    const std::string& label() const { return label_; }

    // Sends an application event to the page.
    void deliverEvent(const std::string& name, const std::string& payloadJson);
    // Whether the page has registered a listener for event (through the bridge).
    bool listensFor(const std::string& event) const;
    // Forgets every listener registration: the document that made them is gone
    // (a new load started, or the page's renderer ended).
    void forgetListeners() { listening_.clear(); }

    // The page's close listener event name.
    static constexpr const char* kCloseRequested = "tavrin://close-requested";

    // The page script: qwebchannel.js and the shim, wrapped so nothing but the bridge
    // object reaches the page's globals.
    static QString pageScript(const std::string& label, const QStringList& origins);

public slots:
    // kind: "command" (a native command) or "plugin" (a framework service key).
    // A call answered before it returns (commands that run at once, refusals) gets its
    // answer as the return value, [status, data], saving the page a second message;
    // otherwise the value is null and the answer follows through reply().
    QVariant call(int id, const QString& kind, const QString& name, const QString& argsJson);
    // The page got a close request and runs its close listeners.
    void closeRequestSeen();

signals:
    void reply(int id, int status, const QString& data);
    void event(const QString& name, const QString& payload);

private:
    void dispatchCall(int id, const QString& kind, const QString& name, const QString& argsJson);
    Responder responderFor(int id);
    void answer(int id, Answer result);
    // The reply's status and data for an answer.
    std::pair<int, QString> replyOf(Answer result);
    void callService(const std::string& key, const nlohmann::json& args, const std::string& origin,
                     Responder respond);
    void trackListener(const std::string& key, const nlohmann::json& args);

    const ShellEnv& env_;
    std::string label_;
    QWebEnginePage* page_;
    ShellWindow* window_;
    QWebChannel* channel_;
    std::map<std::string, int> listening_;  // event name -> page listeners
    // The call being dispatched on the GUI thread and its answer, if it came before
    // the dispatch returned.
    int inlineId_ = -1;
    std::optional<Answer> inlineAnswer_;
};

}  // namespace tavrin
