// QtHost: thread-safe posting, page state for pages that load later, shutdown.
#include <QWebEnginePage>

#include <thread>

#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace tavrin::test {
namespace {

TEST(HostTest, PageStateReachesAPageThatLoadsLater) {
    ShellFixture f;
    // Set before the main window exists, from another thread (as the server start does).
    std::thread([&] { f.shell().host().setMainPageState("api", "window.__API = 'first';"); }).join();
    wait_until([] { return false; }, 50);
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(wait_loaded(main->page()));
    EXPECT_EQ(eval(main->page(), "window.__API"), "\"first\"");

    // A newer state of the same key replaces it, is evaluated at once and survives a reload.
    f.shell().host().setMainPageState("api", "window.__API = 'second';");
    EXPECT_TRUE(wait_until([&] { return eval(main->page(), "window.__API") == "\"second\""; }));
    main->page()->triggerAction(QWebEnginePage::Reload);
    wait_until([] { return false; }, 300);
    ASSERT_TRUE(wait_loaded(main->page()));
    EXPECT_TRUE(wait_until([&] { return eval(main->page(), "window.__API") == "\"second\""; }));
    // Other windows do not get main's page state.
    ShellWindow* popout = f.openWindow("popout-s");
    ASSERT_TRUE(wait_loaded(popout->page()));
    EXPECT_EQ(eval(popout->page(), "window.__API"), "null");
}

TEST(HostTest, PostsRunOnTheGuiThreadAndStopAfterShutdown) {
    ShellFixture f;
    QtHost& host = f.shell().host();
    std::thread::id ranOn;
    std::thread([&] { host.post([&] { ranOn = std::this_thread::get_id(); }); }).join();
    ASSERT_TRUE(wait_until([&] { return ranOn != std::thread::id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    f.openMain();
    EXPECT_TRUE(host.mainExists());
    host.beginShutdown();
    bool ran = false;
    host.post([&] { ran = true; });
    wait_until([] { return false; }, 100);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(host.mainExists());
}

TEST(HostTest, TitleCloseAndDestroyAddressWindowsByLabel) {
    ShellFixture f;
    f.openMain();
    f.openWindow("popout-t");
    QtHost& host = f.shell().host();
    host.setMainTitle("Note — Tavrin");
    EXPECT_TRUE(wait_until([&] { return f.window("main")->windowTitle() == QStringLiteral("Note — Tavrin"); }));
    host.requestClose("popout-t");
    EXPECT_TRUE(wait_until([&] { return !host.windowExists("popout-t"); }));
    host.destroyWindow("main");
    EXPECT_TRUE(wait_until([&] { return !host.mainExists(); }));
}

}  // namespace
}  // namespace tavrin::test
