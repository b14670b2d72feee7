// Windows: the main window's form, close paths, and the persistent profile.
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <gtest/gtest.h>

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
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(main->pos().x(), centred.left());
    main->resize(400, 300);
    EXPECT_EQ(main->size(), QSize(880, 560));
    EXPECT_FALSE(main->acceptDrops());
    EXPECT_FALSE(main->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(wait_loaded(main->page()));
    EXPECT_EQ(main->page()->url().toString().toStdString(), "tavrin://localhost/index.html");
    EXPECT_EQ(eval(main->page(), "document.getElementById('hello').textContent"), "\"fixture page\"");
}

TEST(WindowTest, PageCloseListenerCanVetoAndOtherwiseTheWindowCloses) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(wait_bridge(main->page()));
    ASSERT_TRUE(run_async(main->page(), R"(
        window.asked = 0;
        window.unlistenClose = __TAVRIN_DESKTOP__.window.onCloseRequested(e => { window.asked++; e.preventDefault(); });
        await __TAVRIN_DESKTOP__.invoke('test_echo');  // the listen call went before this one
    )").ok);
    main->close();
    ASSERT_TRUE(wait_until([&] { return eval(main->page(), "window.asked") == "1"; }));
    wait_until([] { return false; }, 200);
    ASSERT_NE(f.window("main"), nullptr);

    // Without the veto the page lets it go.
    ASSERT_TRUE(run_async(main->page(), R"(
        window.unlistenClose();
        __TAVRIN_DESKTOP__.window.onCloseRequested(() => { window.asked++; });
        await __TAVRIN_DESKTOP__.invoke('test_echo');
    )").ok);
    main->close();
    EXPECT_TRUE(wait_until([&] { return f.window("main") == nullptr; }));
}

TEST(WindowTest, CloseGuardVetoesCloseButNotDestroy) {
    ShellFixture f;
    std::vector<std::string> asked;
    f.shell().host().setCloseGuard([&](const std::string& label) {
        asked.push_back(label);
        return true;
    });
    ShellWindow* w = f.openWindow("popout-g");
    w->close();
    wait_until([] { return false; }, 100);
    EXPECT_NE(f.window("popout-g"), nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"popout-g"});
    f.shell().host().destroyWindow("popout-g");
    EXPECT_TRUE(wait_until([&] { return f.window("popout-g") == nullptr; }));
    EXPECT_EQ(asked.size(), 1u);
}

TEST(WindowTest, LocalStorageSurvivesANewProfileOnTheSameDirectory) {
    QTemporaryDir dir;
    const QString storage = dir.filePath(QStringLiteral("webview"));
    {
        ShellFixture f(storage);
        ShellWindow* main = f.openMain();
        ASSERT_TRUE(wait_loaded(main->page()));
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
