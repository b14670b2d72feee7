// The page bridge end to end: calls from JavaScript through the channel to native
// commands and framework services, and what a foreign page can reach.
#include <QTcpServer>
#include <QTcpSocket>
#include <QFile>
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "shell/qt/bridge.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/window_registry.h"
#include "shell_fixture.h"

namespace tavrin::test {
namespace {

// gtest builds a new fixture for each test, so windows, opened URLs, blobs and counters start
// afresh. Tests call into a page with run_async, which waits for a promise and gives its outcome,
// or with eval, which reads a plain expression; both hand back values as JSON text.
class BridgeTest : public ::testing::Test {
protected:
    // Opens a window and waits until its page has the bridge, since a call made earlier would find
    // no __TAVRIN_DESKTOP__. A failed wait is recorded with EXPECT, as a function that returns a
    // value can't use ASSERT, and the window is returned all the same.
    ShellWindow* loaded(const std::string& label) {
        ShellWindow* w = label == "main" ? f.openMain() : f.openWindow(label);
        EXPECT_TRUE(wait_bridge(w->page())) << label;
        return w;
    }
    ShellFixture f;
};

TEST_F(BridgeTest, CommandAnswersAndRejectionsReachThePage) {
    auto* page = loaded("main")->page();
    struct Case {
        QString call;
        bool ok;
        // Exact text of the answer or the error; left empty when only the outcome is to be
        // checked.
        std::string value;
    };
    // Answers are compared as JSON, so a string keeps its quotes ("T"), while an error is compared
    // as bare text. The emoji is two UTF-16 units: slice(0, 3) keeps its first half after 'ab',
    // slice(1) keeps its second half before 'cd'. The bytes EF BF BD are U+FFFD in UTF-8, and the
    // last literal is split before "cd" because the hex escape would otherwise swallow those
    // letters.
    const Case cases[] = {
        {"return await __TAVRIN_DESKTOP__.invoke('test_echo', {a: [1, 'x']});", true,
         R"({"args":{"a":[1,"x"]},"window":"main"})"},
        {"return await __TAVRIN_DESKTOP__.invoke('read_clipboard_richtext');", false,
         "Command read_clipboard_richtext not found"},
        {"return await __TAVRIN_DESKTOP__.invoke('test_title', {});", false,
         "invalid args `title` for command `test_title`: missing required key"},
        {"return await __TAVRIN_DESKTOP__.invoke('test_title', {title: 5});", false, ""},
        {"return await __TAVRIN_DESKTOP__.invoke('test_title', {title: 'T'});", true, "\"T\""},
        // A text cut inside an emoji keeps the call: the lone half reads as U+FFFD.
        {"return await __TAVRIN_DESKTOP__.invoke('test_title', {title: 'ab\\u{1F600}'.slice(0, 3)});", true,
         "\"ab\xEF\xBF\xBD\""},
        {"return await __TAVRIN_DESKTOP__.invoke('test_title', {title: '\\u{1F600}cd'.slice(1)});", true,
         "\"\xEF\xBF\xBD" "cd\""},
    };
    for (const auto& c : cases) {
        const JsOutcome out = run_async(page, c.call);
        EXPECT_EQ(out.ok, c.ok) << c.call.toStdString() << " -> " << out.value;
        if (!c.value.empty()) {
            EXPECT_EQ(out.value, c.value) << c.call.toStdString();
        }
    }
    // The wrong type names the key and the command too.
    const JsOutcome typed = run_async(page, "return await __TAVRIN_DESKTOP__.invoke('test_title', {title: 5});");
    // Searches for the stable start of the message only, leaving the wording of the type error
    // open.
    EXPECT_NE(typed.value.find("invalid args `title` for command `test_title`"), std::string::npos) << typed.value;
}

TEST_F(BridgeTest, ManyCallsInFlightEachGetTheirOwnAnswerOnce) {
    // Answers given at once and answers from the pool interleave; each promise must
    // settle with its own call's answer.
    auto* page = loaded("main")->page();
    // Each call folds its outcome into true or false, checked against its own index where the
    // command allows it, and the script returns the indices that failed. For the unknown commands
    // a resolved promise counts as false and only the exact error text as true. An unexpected
    // rejection elsewhere makes Promise.all reject, so out.ok is false.
    const JsOutcome out = run_async(page, R"(
        const d = __TAVRIN_DESKTOP__;
        const calls = [];
        for (let i = 0; i < 300; i++) {
          switch (i % 4) {
            case 0: calls.push(d.invoke('test_echo', {i}).then(v => v.args.i === i)); break;
            case 1: calls.push(d.invoke('test_bytes').then(b => new Uint8Array(b)[3] === 255)); break;
            case 2: calls.push(d.invoke('no_such_' + i).then(() => false, e => e === 'Command no_such_' + i + ' not found')); break;
            case 3: calls.push(d.invoke('test_title', {title: 't' + i}).then(v => v === 't' + i)); break;
          }
        }
        const results = await Promise.all(calls);
        return results.map((ok, i) => ok ? null : i).filter(i => i !== null);)");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, "[]");
    // The 75 byte answers were each parked as a blob; an entry left here would mean a page never
    // fetched one or it wasn't dropped after serving.
    EXPECT_EQ(f.shell().blobs().size(), 0u);
}

TEST_F(BridgeTest, RawBytesArriveAsArrayBufferOnce) {
    auto* page = loaded("main")->page();
    const JsOutcome out = run_async(page, R"(
        const b = await __TAVRIN_DESKTOP__.invoke('test_bytes');
        return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];)");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, "[true,[0,1,2,255]]");
    // The blob was served once and is gone.
    EXPECT_EQ(f.shell().blobs().size(), 0u);
}

TEST_F(BridgeTest, EventsReachEveryWindowAndTheShellListeners) {
    auto* main = loaded("main")->page();
    const JsOutcome created = run_async(
        main, "return await __TAVRIN_DESKTOP__.window.create({label: 'popout-a', url: 'index.html#/x', "
              "width: 500, height: 400});");
    ASSERT_TRUE(created.ok) << created.value;
    ShellWindow* popout = f.window("popout-a");
    ASSERT_NE(popout, nullptr);
    ASSERT_TRUE(wait_bridge(popout->page()));
    // The relative URL given to window.create was resolved against the app origin, with the
    // fragment kept.
    EXPECT_EQ(popout->page()->url().toString().toStdString(), "tavrin://localhost/index.html#/x");

    // Awaiting listen() matters: run_async returns only once the subscription is done, so the emit
    // that follows can't overtake it.
    const QString listen = QStringLiteral(
        "window.got = []; await __TAVRIN_DESKTOP__.event.listen('ping', e => window.got.push(e.payload));");
    ASSERT_TRUE(run_async(main, listen).ok);
    ASSERT_TRUE(run_async(popout->page(), listen).ok);
    nlohmann::json shellGot;
    f.shell().events().on("ping", [&](const nlohmann::json& p) { shellGot = p; });

    ASSERT_TRUE(run_async(popout->page(), "await __TAVRIN_DESKTOP__.event.emit('ping', {n: 1});").ok);
    // Comparing the whole array, not just its last entry, also catches an event that was delivered
    // twice.
    EXPECT_TRUE(wait_until([&] { return eval(main, "window.got") == R"([{"n":1}])"; }));
    EXPECT_TRUE(wait_until([&] { return eval(popout->page(), "window.got") == R"([{"n":1}])"; }));
    // Checked without waiting: the shell listener is expected to have run by the time both pages
    // show the event.
    EXPECT_EQ(shellGot, (nlohmann::json{{"n", 1}}));

    // The core's emitAll from another thread reaches both pages as well.
    std::thread([&] { f.shell().host().emitAll("ping", 2); }).join();
    EXPECT_TRUE(wait_until([&] { return eval(main, "window.got") == R"([{"n":1},2])"; }));
    EXPECT_TRUE(wait_until([&] { return eval(popout->page(), "window.got") == R"([{"n":1},2])"; }));

    // emitTo reaches only its window.
    ASSERT_TRUE(run_async(main, "await __TAVRIN_DESKTOP__.event.emitTo('popout-a', 'ping', 3);").ok);
    // Waiting for the target window first gives a misdirected event time to reach main as well,
    // before main's count is checked to be still 2.
    EXPECT_TRUE(wait_until([&] { return eval(popout->page(), "window.got.length") == "3"; }));
    EXPECT_EQ(eval(main, "window.got.length"), "2");
}

TEST_F(BridgeTest, CapabilityDecidesWhichWindowMayCallWhichService) {
    auto* main = loaded("main")->page();
    auto* other = loaded("other")->page();
    auto* popout = loaded("popout-x")->page();

    // A label outside the patterns gets no framework service, but native commands.
    const JsOutcome refused = run_async(other, "return await __TAVRIN_DESKTOP__.window.setAlwaysOnTop('other', true);");
    // The refusal must carry a reason for the page, and the window flag is checked as well, since
    // an error answer alone wouldn't show that nothing was done.
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.value.empty());
    EXPECT_FALSE(f.window("other")->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(run_async(other, "return await __TAVRIN_DESKTOP__.invoke('test_echo');").ok);

    // popout-* may pin itself and open windows.
    EXPECT_TRUE(run_async(popout, "return await __TAVRIN_DESKTOP__.window.setAlwaysOnTop('popout-x', true);").ok);
    EXPECT_TRUE(f.window("popout-x")->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const JsOutcome meeting = run_async(
        popout, "return await __TAVRIN_DESKTOP__.window.create({label: 'meeting-n1', "
                "url: 'index.html#/meeting/n1?popout=1', title: 'T', width: 380, height: 240, alwaysOnTop: true});");
    EXPECT_TRUE(meeting.ok) << meeting.value;
    ASSERT_NE(f.window("meeting-n1"), nullptr);
    EXPECT_EQ(f.window("meeting-n1")->size(), QSize(380, 240));

    // Refused creations.
    struct Create {
        const char* options;
        const char* expect;  // part of the error text
    };
    // Each row is refused for its own reason: a label already in use, a label outside the
    // permitted ones, a web URL and a data: URL. The first row depends on meeting-n1 still being
    // open from the step above.
    const Create creates[] = {
        {"{label: 'meeting-n1'}", "already exists"},
        {"{label: 'settings'}", "not allowed"},
        {"{label: 'popout-y', url: 'https://example.com/'}", "app origin"},
        {"{label: 'popout-z', url: 'data:text/html,x'}", "app origin"},
    };
    for (const auto& c : creates) {
        const JsOutcome out = run_async(
            main, QStringLiteral("return await __TAVRIN_DESKTOP__.window.create(%1);").arg(QLatin1String(c.options)));
        EXPECT_FALSE(out.ok) << c.options;
        EXPECT_NE(out.value.find(c.expect), std::string::npos) << c.options << " -> " << out.value;
    }

    // The URL opener's scope.
    struct Open {
        const char* url;
        bool ok;
    };
    // The refused schemes come first, so that an entry they left in f.opened would shift the
    // checks below as well as change the count.
    const Open opens[] = {{"ftp://example.com/f", false},
                          {"file:///etc/passwd", false},
                          {"mailto:someone@example.com", true},
                          {"https://example.com/a?b=1", true}};
    for (const auto& o : opens) {
        const JsOutcome out = run_async(
            main, QStringLiteral("return await __TAVRIN_DESKTOP__.shell.open('%1');").arg(QLatin1String(o.url)));
        EXPECT_EQ(out.ok, o.ok) << o.url << " -> " << out.value;
    }
    // The fixture records the URLs handed to the system opener, so both the number and the order
    // can be compared; the query string has to arrive unchanged.
    ASSERT_EQ(f.opened.size(), 2u);
    EXPECT_EQ(f.opened[0].toString().toStdString(), "mailto:someone@example.com");
    EXPECT_EQ(f.opened[1].toString().toStdString(), "https://example.com/a?b=1");

    const JsOutcome all = run_async(main, "return (await __TAVRIN_DESKTOP__.window.getAll()).map(w => w.label);");
    // The labels come sorted, not in order of creation: meeting-n1 was opened last but stands
    // second. The list also shows that the refused creations left no window behind.
    EXPECT_EQ(all.value, R"(["main","meeting-n1","other","popout-x"])");
    EXPECT_EQ(eval(popout, "__TAVRIN_DESKTOP__.window.current()"), R"({"label":"popout-x"})");
    EXPECT_EQ(run_async(main, "return await __TAVRIN_DESKTOP__.app.getName();").value, "\"Tavrin\"");
    EXPECT_EQ(run_async(main, "return await __TAVRIN_DESKTOP__.app.getVersion();").value, "\"3.2.0\"");
    EXPECT_EQ(run_async(main, "return await __TAVRIN_DESKTOP__.notification.isPermissionGranted();").value, "true");
    EXPECT_EQ(run_async(main, "return await __TAVRIN_DESKTOP__.notification.requestPermission();").value, "\"granted\"");
    // No session bus here: sending still answers.
    EXPECT_TRUE(run_async(main, "return await __TAVRIN_DESKTOP__.notification.send({title: 'a', body: 'b'});").ok);
}

// Serves one fixed page over HTTP on 127.0.0.1 (a stand-in for any foreign site).
class ForeignSite {
public:
    // Port 0 lets the system pick a free port, which url() reads back, so parallel runs don't
    // collide. The request is read but not looked at: whatever path is asked for gets the same
    // page.
    ForeignSite() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // The socket is also the context object of the connection, so the handler goes
                // away together with it.
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    const QByteArray body = "<!doctype html><html><body>foreign</body></html>";
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the page isn't cut
                    // short.
                    s->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }

private:
    QTcpServer server_;
};

TEST_F(BridgeTest, ForeignPageHasNoBridgeAndItsChannelCallsAreRefused) {
    ForeignSite site;
    // A bare page with the same bridge, free to navigate anywhere (no window policy).
    QWebEnginePage page(f.env().profile);
    // The bridge gets the label "main", which may call the URL opener in its own window. A refusal
    // below therefore comes from the page's origin and not from its label.
    new Bridge(f.env(), "main", &page, nullptr);
    page.load(site.url());
    ASSERT_TRUE(wait_loaded(&page));
    ASSERT_EQ(eval(&page, "document.body.textContent"), "\"foreign\"");
    EXPECT_EQ(eval(&page, "typeof window.__TAVRIN_DESKTOP__"), "\"undefined\"");

    // The transport itself is reachable; talk to it directly.
    QFile lib(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    ASSERT_TRUE(lib.open(QIODevice::ReadOnly));
    page.runJavaScript(QString::fromUtf8(lib.readAll()));
    // Speaks the raw protocol: each call carries an id, and its answer is a status and data,
    // either returned directly or sent later through the reply signal. Both routes feed note(),
    // and the promise resolves once two answers are in. The `r &&` test skips an empty direct
    // return, which means the answer comes through the signal.
    const JsOutcome out = run_async(&page, R"(
        return await new Promise(resolve => new QWebChannel(qt.webChannelTransport, ch => {
          const b = ch.objects.bridge;
          const seen = [];
          const note = (id, status, data) => {
            seen.push([id, status, data]);
            if (seen.length === 2) resolve(seen);
          };
          // An answer comes back as the call's value or, later, through the signal.
          b.reply.connect(note);
          b.call(1, 'command', 'test_echo', '{}', (r) => r && note(1, r[0], r[1]));
          b.call(2, 'plugin', 'plugin:shell|open', '{"url":"https://example.com/"}', (r) => r && note(2, r[0], r[1]));
        }));)");
    ASSERT_TRUE(out.ok) << out.value;
    const auto seen = nlohmann::json::parse(out.value);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r[1], 2) << r;  // rejected
        EXPECT_NE(r[2].get<std::string>().find("not allowed"), std::string::npos) << r;
    }
    // Being told "not allowed" isn't enough: the command must not have run and the opener must not
    // have been called.
    EXPECT_EQ(f.echoCalls.load(), 0);
    EXPECT_TRUE(f.opened.empty());
}

TEST_F(BridgeTest, OutsideAddressesGoToTheSystemOpenerAndNoWindowShowsThem) {
    ForeignSite site;
    auto* page = loaded("main")->page();
    const QString url = site.url().toString();
    // Every way a page leaves for an outside address: each is handed over exactly once.
    const QString ways[] = {
        QStringLiteral("location.href = '%1';").arg(url),
        QStringLiteral("location.replace('%1');").arg(url),
        QStringLiteral("window.open('%1');").arg(url),
        QStringLiteral("window.open('%1', '_blank', 'width=400,height=300');").arg(url),
        QStringLiteral("const a = document.createElement('a'); a.href = '%1'; a.target = '_blank';"
                       "document.body.appendChild(a); a.click(); a.remove();").arg(url),
    };
    for (const QString& way : ways) {
        // Emptied for each way, so the count below belongs to this one alone.
        f.opened.clear();
        page->runJavaScript(way);
        ASSERT_TRUE(wait_until([&] { return !f.opened.empty(); }, 5000)) << way.toStdString();
        // The condition never holds, so this just keeps the event loop running for 300 ms; a
        // second hand-over of the same address would arrive in that time and break the count of 1.
        wait_until([] { return false; }, 300);
        ASSERT_EQ(f.opened.size(), 1u) << way.toStdString();
        EXPECT_EQ(f.opened[0], site.url()) << way.toStdString();
        // No view anywhere shows (or is loading) the remote page.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // findChildren doesn't include the widget it is called on, so a view that is itself a
            // top-level window is checked separately below.
            for (auto* view : w->findChildren<QWebEngineView*>(QString(), Qt::FindChildrenRecursively))
                EXPECT_NE(view->url().host(), QStringLiteral("127.0.0.1")) << way.toStdString();
            if (auto* view = qobject_cast<QWebEngineView*>(w)) {
                EXPECT_NE(view->url().host(), QStringLiteral("127.0.0.1")) << way.toStdString();
                EXPECT_FALSE(view->isVisible() && view->url().scheme().startsWith(QLatin1String("http")))
                    << way.toStdString();
            }
        }
    }
    // Still the app page, bridge intact.
    EXPECT_EQ(page->url().toString().toStdString(), "tavrin://localhost/index.html");
    // A call that still works shows more than the unchanged URL: the page wasn't reloaded into a
    // state without its bridge.
    EXPECT_TRUE(run_async(page, "return await __TAVRIN_DESKTOP__.invoke('test_echo');").ok);
}

TEST_F(BridgeTest, AnswerForAClosedWindowIsDroppedSafely) {
    ShellWindow* w = loaded("popout-q");
    auto* page = w->page();
    // Both calls go out in one script, so the command is already waiting at its gate when its
    // window is destroyed.
    page->runJavaScript(QStringLiteral("__TAVRIN_DESKTOP__.invoke('test_gated_bytes');"
                                       "__TAVRIN_DESKTOP__.window.destroy('popout-q');"));
    ASSERT_TRUE(wait_until([&] { return f.window("popout-q") == nullptr; }));
    // The lookup stops finding the window before the object itself is gone. Running the event loop
    // a little longer lets the deletion happen, so the answer really meets a window that no longer
    // exists.
    wait_until([] { return false; }, 200);  // the window object is deleted by now
    f.releaseGate();
    // The gated command must be seen to finish; otherwise an empty blob store would only mean that
    // no answer had been produced yet.
    ASSERT_TRUE(wait_until([&] { return f.gatedDone() == 1; }));
    wait_until([] { return false; }, 300);  // the answer's post runs
    // Dropped: the bytes were never parked for a page that no longer exists.
    EXPECT_EQ(f.shell().blobs().size(), 0u);
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

TEST_F(BridgeTest, SubFramesGetNeitherTheBridgeNorTheTransport) {
    // The origin re-check looks at the main frame's URL, so no sub-frame may reach the
    // channel at all. A same-origin frame is the one whose globals the test can see.
    auto* page = loaded("main")->page();
    // A srcdoc frame inherits the origin of its parent, which is what lets the script read
    // contentWindow. Waiting for the frame's load event gives anything injected at page creation
    // the time to appear, so "undefined" isn't just a result of looking too early.
    const JsOutcome out = run_async(page, R"(
        const g = document.createElement('iframe');
        g.srcdoc = '<p>x</p>';
        document.body.appendChild(g);
        await new Promise(r => g.onload = r);
        return [typeof g.contentWindow.qt, typeof g.contentWindow.__TAVRIN_DESKTOP__];)");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, R"(["undefined","undefined"])");
}

}  // namespace
}  // namespace tavrin::test
