// The native menu bar: built from the model on every window, replaced as a whole,
// custom items reporting their ids, editing keys shown but not registered.
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "shell/core/menu.h"
#include "shell/qt/menu_qt.h"
#include "shell_fixture.h"

namespace tavrin::test {
namespace {

// Texts of the bar's top-level entries from left to right, so one list comparison checks both the
// order and the labels.
QStringList titles(ShellWindow* w) {
    QStringList out;
    for (QAction* a : w->menuBar()->actions()) out << a->text();
    return out;
}

// Both indexes count from zero in the order the actions were added. Qt keeps a separator as an
// action too, so a separator takes up a position and an item put in further up shifts the ones
// after it.
QAction* action(ShellWindow* w, int menu, int item) {
    QMenu* m = w->menuBar()->actions().at(menu)->menu();
    return m->actions().at(item);
}

TEST(MenuBarTest, EveryWindowGetsTheMenuAndNewLabelsReplaceIt) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    // Set while main is already open, so this covers updating an existing window; the popout below
    // covers a window created afterwards.
    ASSERT_TRUE(f.shell().host().setAppMenu(build_menu(default_menu_labels())));
    EXPECT_EQ(titles(main), (QStringList{"文件", "编辑", "视图", "窗口", "帮助"}));

    // A window opened later gets it too.
    ShellWindow* popout = f.openWindow("popout-1");
    EXPECT_EQ(titles(popout), titles(main));

    MenuLabels labels = default_menu_labels();
    labels[MenuText::WindowTitle] = "Window";
    labels[MenuText::WindowMaximize] = "Zoom & more";
    ASSERT_TRUE(f.shell().host().setAppMenu(build_menu(labels)));
    // Both windows are checked because the replacement has to reach each open window, not just the
    // one opened first.
    for (ShellWindow* w : {main, popout}) {
        EXPECT_EQ(titles(w).at(3), QStringLiteral("Window"));
        // Qt reads a single & in an action's text as the mark for a mnemonic key, so an ampersand
        // that belongs to the label is doubled: "Zoom & more" is stored as "Zoom && more".
        EXPECT_EQ(action(w, 3, 1)->text(), QStringLiteral("Zoom && more"));
    }

    // A menu that cannot be built leaves the previous one in place.
    MenuModel bad = build_menu(default_menu_labels());
    // The broken item sits in the third menu with valid ones before it, so a build that swapped
    // menus in while still reading the model would not pass.
    bad.menus[2].items[0].accelerator = "CmdOrCtrl+Nothing";
    EXPECT_EQ(f.shell().host().setAppMenu(bad).error(), "invalid accelerator: CmdOrCtrl+Nothing");
    // The refused model carries the default labels, so its fourth title would be 窗口. Still reading
    // "Window" shows the earlier bar was kept.
    EXPECT_EQ(titles(main).at(3), QStringLiteral("Window"));
}

TEST(MenuBarTest, CustomItemsCarryShortcutsAndEditItemsOnlyShowTheirKeys) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(f.shell().host().setAppMenu(build_menu(default_menu_labels())));
    EXPECT_EQ(action(main, 2, 3)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+3")));
    EXPECT_EQ(action(main, 2, 0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
    EXPECT_EQ(action(main, 2, 7)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(action(main, 0, 1)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    // Position 2 is left out. The other six must not hold a real shortcut, because Qt could then
    // trigger the menu action on that key instead of leaving the press to the focused page.
    for (int item : {0, 1, 3, 4, 5, 6}) {
        QAction* edit = action(main, 1, item);
        EXPECT_TRUE(edit->shortcut().isEmpty()) << edit->text().toStdString();
        // Qt draws the part after a tab in the shortcut column, so the key is visible although
        // nothing is bound to it.
        EXPECT_TRUE(edit->text().contains(QLatin1Char('\t'))) << edit->text().toStdString();
    }
    EXPECT_EQ(action(main, 1, 0)->text(), QStringLiteral("撤销\tCtrl+Z"));
    EXPECT_TRUE(action(main, 4, 0)->shortcut().isEmpty());  // about
}

TEST(MenuBarTest, CustomItemsReportTheirIdsAndCloseWindowClosesItsWindow) {
    ShellFixture f;
    std::vector<std::string> ids;
    // Installed before any window or menu exists, so the host has to keep it for the items built
    // later.
    f.shell().host().setMenuHandler([&](const std::string& id) { ids.push_back(id); });
    f.openMain();
    ASSERT_TRUE(f.shell().host().setAppMenu(build_menu(default_menu_labels())));
    ShellWindow* popout = f.openWindow("popout-2");
    action(popout, 2, 2)->trigger();  // goto_mail from the popout
    action(popout, 4, 0)->trigger();
    action(popout, 1, 0)->trigger();  // undo: the page's business, no event
    // Compared without turning the event loop, so the handler has to run inside trigger(). Three
    // triggers give two ids, since undo reports none.
    EXPECT_EQ(ids, (std::vector<std::string>{"goto_mail", "about"}));
    action(popout, 0, 3)->trigger();
    EXPECT_TRUE(wait_until([&] { return f.window("popout-2") == nullptr; }));
    EXPECT_NE(f.window("main"), nullptr);
}

// Records the key presses a widget receives.
class KeyRecorder : public QObject {
public:
    // A combination holds modifiers and key in one value, so comparing the list checks both as
    // well as the order of the presses.
    std::vector<QKeyCombination> presses;

protected:
    // Looks without consuming: the base class answers false, so the press still goes on to the
    // watched widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) presses.push_back(static_cast<QKeyEvent*>(event)->keyCombination());
        return QObject::eventFilter(watched, event);
    }
};

TEST(MenuBarTest, UndoAndRedoPressTheirKeysInThePage) {
    ShellFixture f;
    ShellWindow* main = f.openMain();
    ASSERT_TRUE(f.shell().host().setAppMenu(build_menu(default_menu_labels())));
    QWebEngineView* view = main->view();
    ASSERT_NE(view, nullptr);
    // The web view passes keyboard focus to an inner widget, its focus proxy, and key events
    // arrive there. A filter on the view itself would miss them.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    KeyRecorder keys;
    target->installEventFilter(&keys);
    action(main, 1, 0)->trigger();  // undo
    action(main, 1, 1)->trigger();  // redo
    action(main, 1, 4)->trigger();  // copy: the engine's own command, no key
    target->removeEventFilter(&keys);
    // Exactly two presses in this order; a third would mean that copy had been sent as a key as
    // well.
    EXPECT_EQ(keys.presses, (std::vector<QKeyCombination>{Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}));
}

TEST(MenuBarTest, AcceleratorNotation) {
    EXPECT_EQ(key_sequence_for("CmdOrCtrl+Shift+1"), QKeySequence(QStringLiteral("Ctrl+Shift+1")));
    EXPECT_EQ(key_sequence_for("CmdOrCtrl+N"), QKeySequence(Qt::CTRL | Qt::Key_N));
    // An unknown key name yields no sequence at all, not one made of the modifiers that did parse.
    EXPECT_EQ(key_sequence_for("CmdOrCtrl+Bogus"), std::nullopt);
    MenuModel bad = build_menu(default_menu_labels());
    bad.menus[0].items[0].accelerator = "CmdOrCtrl+Bogus";
    EXPECT_EQ(check_menu_model(bad).error(), "invalid accelerator: CmdOrCtrl+Bogus");
    EXPECT_TRUE(check_menu_model(build_menu(default_menu_labels())));
}

}  // namespace
}  // namespace tavrin::test
