// Windows: the main window's form, close paths, and the persistent profile.
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QWebEnginePage>

#include <csignal>

#include <signal.h>

#include <gtest/gtest.h>

#include "shell/qt/app_icon.h"
#include "shell/qt/bridge.h"
#include "shell_fixture.h"

namespace tavrin::test {
namespace {

TEST(WindowTest, MainWindowHasTheConfiguredForm) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    EXPECT_EQ(main->label(), "main");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Tavrin"));
    EXPECT_EQ(main->size(), QSize(1280, 800));
    // Centred on the screen. The test screen is smaller than the window, so only the
    // horizontal position is ours alone (the platform keeps the top edge on screen).
    QRect centred(QPoint(), QSize(1280, 800));
    // The expected x can be negative. On a screen 800 wide starting at 0 the centre is 399, and a
    // width of 1280 puts the left edge at 399 - 639 = -240.
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(main->pos().x(), centred.left());
    main->resize(400, 300);
    // The request lies below the window's minimum in both directions, and Qt raises it to that
    // minimum.
    EXPECT_EQ(main->size(), QSize(880, 560));
    EXPECT_FALSE(main->acceptDrops());
    EXPECT_FALSE(main->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(wait_loaded(main->page()));
    EXPECT_EQ(main->page()->url().toString().toStdString(), "tavrin://localhost/index.html");
    // The address alone would also be right for a blank page; this text shows that the page's
    // content was served.
    EXPECT_EQ(eval(main->page(), "document.getElementById('hello').textContent"), "\"fixture page\"");
}

TEST(WindowTest, PageCloseListenerCanVetoAndOtherwiseTheWindowCloses) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(wait_bridge(main->page()));
    // onCloseRequested answers a function that removes the listener. It is stored on window
    // because the second script runs in a function of its own and could not reach a local.
    ASSERT_TRUE(run_async(main->page(), R"(
        window.asked = 0;
        window.unlistenClose = __TAVRIN_DESKTOP__.window.onCloseRequested(e => { window.asked++; e.preventDefault(); });
        await __TAVRIN_DESKTOP__.invoke('test_echo');  // the listen call went before this one
    )").ok);
    // close() returns before the page has answered, so the test waits for the page's own counter
    // to show that the listener ran.
    main->close();
    ASSERT_TRUE(wait_until([&] { return eval(main->page(), "window.asked") == "1"; }));
    // Time for a wrong close to show up; checking right after the listener ran could miss one
    // still on its way.
    wait_until([] { return false; }, 200);
    ASSERT_NE(f.window("main"), nullptr);

    // Without the veto the page lets it go.
    ASSERT_TRUE(run_async(main->page(), R"(
        window.unlistenClose();
        __TAVRIN_DESKTOP__.window.onCloseRequested(() => { window.asked++; });
        await __TAVRIN_DESKTOP__.invoke('test_echo');
    )").ok);
    // This listener counts but does not veto. The window can go only because the first one was
    // removed, as that one would still have prevented it.
    main->close();
    EXPECT_TRUE(wait_until([&] { return f.window("main") == nullptr; }));
}

// A page that once registered a close listener, then stopped answering: the close
// goes ahead (at once when the page's renderer is gone, after the bound when it hangs).
TEST(WindowTest, CloseIsNotLostOnACrashedOrHungPage) {
    enum class Fault { Crash, Hang };
    struct Case {
        const char* name;
        Fault fault;
        int withinMs;
    } cases[] = {
        {"renderer killed", Fault::Crash, 1500},
        {"page busy in a loop", Fault::Hang, ShellWindow::kCloseAnswerMs + 2000},
    };
    for (const auto& c : cases) {
        // A fresh shell for each case, since a passing case ends with its main window gone.
        ShellFixture f;
        ShellWindow* main = f.openMain();
        ASSERT_TRUE(wait_bridge(main->page())) << c.name;
        // The listener vetoes on purpose: a page still able to answer would keep the window. Its
        // closing therefore shows that the shell did not wait for that answer without end.
        ASSERT_TRUE(run_async(main->page(), R"(
            __TAVRIN_DESKTOP__.window.onCloseRequested(e => e.preventDefault());
            await __TAVRIN_DESKTOP__.invoke('test_echo');
        )").ok) << c.name;
        if (c.fault == Fault::Crash) {
            const qint64 pid = main->page()->renderProcessPid();
            // Must come before the kill: a pid of 0 would send SIGKILL to the test's own process
            // group.
            ASSERT_GT(pid, 0) << c.name;
            bool gone = false;
            QObject::connect(main->page(), &QWebEnginePage::renderProcessTerminated, [&] { gone = true; });
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            // The notice that the renderer died comes through the event loop. Closing before it
            // arrives would time a page that merely seems silent, which is the other case.
            ASSERT_TRUE(wait_until([&] { return gone; })) << c.name;
        } else {
            // Busy for longer than the test waits; the engine ends it with the page.
            main->page()->runJavaScript(QStringLiteral("{ const t = Date.now(); while (Date.now() - t < 30000) {} }"));
            // runJavaScript returns at once, so this gives the loop time to start in the page
            // before the close is asked for.
            wait_until([] { return false; }, 200);
        }
        QElapsedTimer timer;
        timer.start();
        main->close();
        // Waits three seconds beyond the allowed time, so a close that is merely slow still ends
        // the wait and is then reported by the measured time below.
        EXPECT_TRUE(wait_until([&] { return f.window("main") == nullptr; }, c.withinMs + 3000)) << c.name;
        EXPECT_LE(timer.elapsed(), c.withinMs) << c.name;
    }
}

TEST(WindowTest, CloseListenerBelongsToTheDocumentThatRegisteredIt) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(wait_bridge(main->page()));
    const QString listen = QStringLiteral(R"(
        window.asked = 0;
        __TAVRIN_DESKTOP__.window.onCloseRequested(e => { window.asked++; e.preventDefault(); });
        await __TAVRIN_DESKTOP__.invoke('test_echo');
    )");
    ASSERT_TRUE(run_async(main->page(), listen).ok);
    // An in-page route change keeps the document, so the listener still decides.
    ASSERT_TRUE(run_async(main->page(), "location.hash = '#/notes/1'; await new Promise(r => setTimeout(r, 200));").ok);
    // The shell's own record of the listener, as opposed to the page's counter: a change of the
    // hash must not clear it.
    EXPECT_TRUE(main->bridge()->listensFor(Bridge::kCloseRequested));
    main->close();
    ASSERT_TRUE(wait_until([&] { return eval(main->page(), "window.asked") == "1"; }));
    // A page that answers keeps its veto past the bound.
    wait_until([] { return false; }, ShellWindow::kCloseAnswerMs + 500);
    ASSERT_NE(f.window("main"), nullptr);

    // A reload drops it: the new document registered nothing, so the close goes ahead.
    main->page()->triggerAction(QWebEnginePage::Reload);
    // The reload runs on its own time, and the old document still has a bridge. Waiting for the
    // bridge alone could succeed on that old document, so the dropped listener record is awaited
    // first.
    ASSERT_TRUE(wait_until([&] { return !main->bridge()->listensFor(Bridge::kCloseRequested); }, 5000));
    ASSERT_TRUE(wait_bridge(main->page()));
    main->close();
    EXPECT_TRUE(wait_until([&] { return f.window("main") == nullptr; }, 2000));
}

TEST(WindowTest, CloseGuardVetoesCloseButNotDestroy) {
    ShellFixture f;
    std::vector<std::string> asked;
    // Answering true keeps the window open. The labels are collected to show which window was
    // asked about and how often.
    f.shell().host().setCloseGuard([&](const std::string& label) {
        asked.push_back(label);
        return true;
    });
    ShellWindow* w = f.openWindow("popout-g");
    w->close();
    wait_until([] { return false; }, 100);
    EXPECT_NE(f.window("popout-g"), nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"popout-g"});
    // The guard would still answer true, so the window can go only because destroyWindow does not
    // ask it; the count staying at 1 confirms that.
    f.shell().host().destroyWindow("popout-g");
    EXPECT_TRUE(wait_until([&] { return f.window("popout-g") == nullptr; }));
    EXPECT_EQ(asked.size(), 1u);
}

TEST(WindowTest, AppPagesCannotLoadLocalFiles) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("x.png"));
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The file must exist and be a valid picture, or the "refused" below could come from a missing
    // or broken image.
    ASSERT_TRUE(image.save(png));
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(wait_loaded(main->page()));
    const QString url = QUrl::fromLocalFile(png).toString();
    // Both image events resolve the promise, so the script succeeds either way and the verdict is
    // in its value. A false ok means that the script itself failed or timed out.
    const JsOutcome out = run_async(main->page(), QStringLiteral(R"(
        const img = new Image();
        const seen = new Promise(r => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); });
        img.src = '%1';
        return await seen;)").arg(url));
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, "\"refused\"");
}

// The microphone is the app's (voice clips in notes): granted to the app page without asking,
// refused to a pop-up even when it shows the app's own origin, and the camera is refused to all.
TEST(WindowTest, MicrophoneIsGrantedToTheAppPageOnly) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(wait_loaded(main->page()));
    // %1 is the window whose navigator is asked and %2 the kind of device. A refusal is caught and
    // returned as text, so ok stays true for it, and granted tracks are stopped to free the
    // device.
    const QString ask = QStringLiteral(R"(
        try {
          const stream = await %1.navigator.mediaDevices.getUserMedia(%2);
          const kinds = stream.getTracks().map(t => t.kind);
          stream.getTracks().forEach(t => t.stop());
          return 'granted:' + kinds.join(',');
        } catch (e) { return 'refused:' + e.name; })");
    const JsOutcome mic = run_async(main->page(), ask.arg(QStringLiteral("window"), QStringLiteral("{ audio: true }")));
    ASSERT_TRUE(mic.ok) << mic.value;
    // Needs an audio input that the engine can open, real or simulated; without one the page gets
    // an error although permission was given.
    EXPECT_EQ(mic.value, "\"granted:audio\"");

    const JsOutcome camera = run_async(main->page(), ask.arg(QStringLiteral("window"), QStringLiteral("{ video: true }")));
    ASSERT_TRUE(camera.ok) << camera.value;
    // The error's name matters: NotAllowedError is a refusal, while a missing device would be
    // reported as NotFoundError.
    EXPECT_EQ(camera.value, "\"refused:NotAllowedError\"");

    // An empty address opens about:blank, which takes over the opener's origin, so scripts in the
    // main page may reach into it. The handle stays on window for the scripts that follow.
    const JsOutcome popup = run_async(main->page(), QStringLiteral("window.__popup = window.open('', '_blank'); return !!window.__popup;"));
    ASSERT_TRUE(popup.ok) << popup.value;
    const JsOutcome popupMic = run_async(main->page(), ask.arg(QStringLiteral("window.__popup"), QStringLiteral("{ audio: true }")));
    ASSERT_TRUE(popupMic.ok) << popupMic.value;
    EXPECT_EQ(popupMic.value, "\"refused:NotAllowedError\"");
    eval(main->page(), "window.__popup.close()");
}

TEST(WindowTest, WindowIconHasEveryShippedSize) {
    const QIcon icon = app_icon(QStringLiteral(TAVRIN_TEST_RESOURCE_DIR), build_app_context().icons);
    ASSERT_FALSE(icon.isNull());
    // Lists are compared element by element, so the sizes must also come in this order, without an
    // extra one.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{32, 32}, {128, 128}, {256, 256}}));
}

TEST(WindowTest, LocalStorageSurvivesANewProfileOnTheSameDirectory) {
    QTemporaryDir dir;
    const QString storage = dir.filePath(QStringLiteral("webview"));
    {
        // The block ends this shell before the next one opens the same directory, so the value
        // read there has to come from disk. The directory is declared outside both blocks and
        // outlives them.
        ShellFixture f(storage);
        ShellWindow* main = f.openMain();
        ASSERT_TRUE(wait_loaded(main->page()));
        // eval waits for the page's answer, so the value has been set before the fixture is torn
        // down.
        eval(main->page(), "localStorage.setItem('tavrin.test', 'kept')");
    }
    {
        ShellFixture f(storage);
        ShellWindow* main = f.openMain();
        ASSERT_TRUE(wait_loaded(main->page()));
        EXPECT_EQ(eval(main->page(), "localStorage.getItem('tavrin.test')"), "\"kept\"");
    }
}

}  // namespace
}  // namespace tavrin::test
