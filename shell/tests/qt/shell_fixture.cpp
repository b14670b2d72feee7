/*
 * Drives a real Qt shell from tests that run on the GUI thread. Page loads, script results and
 * window changes arrive through that thread's event loop, so the helpers must not block: they wait
 * by pumping events, and eval, run_async, wait_loaded and wait_bridge all rest on wait_until. The
 * fixture fills the command table before it builds the shell over it. On the way out it opens the
 * gate, drops the shell and then shuts the worker pool down, in that order.
 */
#include "shell_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/assets/asset_table.h"
#include "shell/core/args.h"

namespace tavrin::test {

bool wait_until(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The predicate is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0. One that is always false turns the call into a pause that keeps events
    // flowing.
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string eval(QWebEnginePage* page, const QString& expression) {
    bool done = false;
    std::string out;
    // The result is JSON text, so a string comes back with its quotes and a number as 1. JSON has
    // no undefined, which is why it is turned into null first.
    page->runJavaScript(QStringLiteral("JSON.stringify((") + expression + QStringLiteral(") ?? null)"),
                        [&](const QVariant& v) {
                            out = v.toString().toStdString();
                            done = true;
                        });
    wait_until([&] { return done; });
    return out;
}

JsOutcome run_async(QWebEnginePage* page, const QString& body, int timeoutMs) {
    static int counter = 0;
    // Each call gets its own global name (__test_result_1, then _2), so a late result of one
    // script is not taken for that of the next.
    const QString slot = QStringLiteral("__test_result_%1").arg(++counter);
    // runJavaScript does not wait for a promise, so the script parks its outcome in that global
    // and the loop below polls for it.
    page->runJavaScript(QStringLiteral("(async () => {") + body + QStringLiteral("})().then("
                                                                              "v => { window.") +
                        slot + QStringLiteral(" = {ok: true, value: JSON.stringify(v ?? null)}; }, "
                                              "e => { window.") +
                        slot + QStringLiteral(" = {ok: false, value: String(e)}; });"));
    JsOutcome outcome;
    bool have = false;
    QElapsedTimer timer;
    timer.start();
    while (!have && timer.elapsed() < timeoutMs) {
        bool answered = false;
        page->runJavaScript(QStringLiteral("window.") + slot, [&](const QVariant& v) {
            answered = true;
            const auto map = v.toMap();
            // Until the promise settles the global is undefined, which gives an empty map without
            // "ok", and the loop asks again.
            if (map.contains(QStringLiteral("ok"))) {
                have = true;
                outcome.ok = map.value(QStringLiteral("ok")).toBool();
                outcome.value = map.value(QStringLiteral("value")).toString().toStdString();
            }
        });
        wait_until([&] { return answered; }, 5000);
        if (!have) wait_until([] { return false; }, 20);
    }
    if (!have) outcome.value = "<timeout>";
    return outcome;
}

bool wait_loaded(QWebEnginePage* page, int timeoutMs) {
    // The view starts on an empty about:blank that is "complete" at once.
    return wait_until(
        [&] {
            return eval(page, QStringLiteral("location.href !== 'about:blank' && document.readyState === 'complete'")) ==
                   "true";
        },
        timeoutMs);
}

bool wait_bridge(QWebEnginePage* page, int timeoutMs) {
    return wait_until(
        [&] { return eval(page, QStringLiteral("typeof window.__TAVRIN_DESKTOP__")) == "\"object\""; }, timeoutMs);
}

ShellFixture::ShellFixture(QString storagePath) : app_(build_app_context()) {
    commands_.add("test_echo", Runs::AtOnce, [this](const Invocation& call) {
        ++echoCalls;
        return Answer::json({{"args", call.args}, {"window", call.windowLabel}});
    });
    commands_.add("test_title", Runs::AtOnce,
                  with_args<std::string>({"title"}, [](const Invocation&, std::string title) {
                      return Answer::json(title);
                  }));
    commands_.add("test_bytes", Runs::Task,
                  [](const Invocation&) { return Answer::raw({0, 1, 2, 255}); });
    // Holds one of the pool's two workers until the gate opens. The shared future lets several
    // calls wait on the same gate.
    commands_.add("test_gated_bytes", Runs::Task, [this](const Invocation&) {
        gateOpen_.wait();
        ++gatedDone_;
        return Answer::raw({7});
    });

    QtShellOptions options;
    // An explicit path lets two fixtures, one after the other, use the same profile directory.
    options.storagePath = storagePath.isEmpty() ? tmp_.filePath(QStringLiteral("webview")) : storagePath;
    options.cachePath = tmp_.filePath(QStringLiteral("cache"));
    options.openUrl = [this](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    shell_ = std::make_unique<QtShell>(app_, AssetTable::embedded(), commands_, std::move(options));
}

ShellFixture::~ShellFixture() {
    // A second set_value throws when the test has already released the gate, and an exception
    // leaving a destructor would end the program.
    try {
        gate_.set_value();
    } catch (const std::future_error&) {
        // already released
    }
    // The shell was built over app_ and commands_, so it goes while both still exist.
    shell_.reset();
    pool_.shutdown();
}

ShellWindow* ShellFixture::openMain() { return shell_->openMainWindow(); }

ShellWindow* ShellFixture::openWindow(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.url = QUrl(QStringLiteral("tavrin://localhost/index.html"));
    spec.title = QString::fromStdString(label);
    return new ShellWindow(shell_->env(), spec);
}

}  // namespace tavrin::test
