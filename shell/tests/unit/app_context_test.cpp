/*
 * Pins the values that build_app_context() puts in the product record and the main window
 * settings, so an unplanned change to them fails here. The identifier and development address are
 * compared with macros instead of literals.
 */
#include <gtest/gtest.h>

#include "app/app_context.h"

namespace tavrin {
namespace {

TEST(AppContext, ProductRecord) {
    const AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.product.name, "Tavrin");
    EXPECT_EQ(ctx.product.version, "3.2.0");
    EXPECT_EQ(ctx.product.identifier, TAVRIN_TEST_APP_ID);
    EXPECT_EQ(app_identifier(), TAVRIN_TEST_APP_ID);
    EXPECT_EQ(ctx.devUrl, TAVRIN_TEST_DEV_URL);
    // Vector equality covers order as well as content, so reordering the icons fails too.
    EXPECT_EQ(ctx.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.png", "icons/icon.ico"}));
    // Checks the count alone: exchanging one key for another would still pass.
    EXPECT_EQ(ctx.capability.grantedKeys().size(), 132u);
}

TEST(AppContext, MainWindowRecord) {
    const WindowConfig w = build_app_context().mainWindow;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Tavrin");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.minWidth, 880);
    EXPECT_EQ(w.minHeight, 560);
    // The size has a lower bound of 880 by 560 but no upper one.
    EXPECT_EQ(w.maxWidth, std::nullopt);
    EXPECT_EQ(w.maxHeight, std::nullopt);
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.fileDrop);
    // A failure prints only the loop variable, not which flag was wrong.
    for (bool on : {w.resizable, w.maximizable, w.minimizable, w.closable, w.focused, w.visible, w.decorated, w.shadow})
        EXPECT_TRUE(on);
    for (bool off : {w.fullscreen, w.transparent, w.maximized, w.alwaysOnTop, w.alwaysOnBottom, w.skipTaskbar})
        EXPECT_FALSE(off);
    EXPECT_EQ(w.contentSecurityPolicy, std::nullopt);
}

}  // namespace
}  // namespace tavrin
