#include "shell/qt/menu_qt.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/core/menu.h"
#include "shell/qt/shell_window.h"

namespace tavrin {

namespace {

// Menu texts come from the page: a single "&" would turn into a mnemonic.
QString menu_text(const std::string& label) {
    return QString::fromStdString(label).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A key press and release delivered to the page, as if typed where the page has its focus.
void press_in_page(ShellWindow& window, int key, Qt::KeyboardModifiers modifiers) {
    QWebEngineView* view = window.view();
    if (!view) return;
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

void run_standard(StandardItem which, ShellWindow& window) {
    const auto page_action = [&](QWebEnginePage::WebAction action) {
        if (QWebEnginePage* page = window.page()) page->triggerAction(action);
    };
    switch (which) {
    case StandardItem::CloseWindow: window.close(); break;
    // Undo and redo are the page's keys, as if pressed: the note editor keeps its own history,
    // which the engine's undo command neither knows nor reaches when its own history is empty.
    // In plain text fields the keys undo as the engine's command would.
    case StandardItem::Undo: press_in_page(window, Qt::Key_Z, Qt::ControlModifier); break;
    case StandardItem::Redo: press_in_page(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); break;
    case StandardItem::Cut: page_action(QWebEnginePage::Cut); break;
    case StandardItem::Copy: page_action(QWebEnginePage::Copy); break;
    case StandardItem::Paste: page_action(QWebEnginePage::Paste); break;
    case StandardItem::SelectAll: page_action(QWebEnginePage::SelectAll); break;
    case StandardItem::Minimize: window.showMinimized(); break;
    case StandardItem::Maximize: window.showMaximized(); break;
    }
}

}  // namespace

std::optional<QKeySequence> key_sequence_for(const std::string& accelerator) {
    QString text = QString::fromStdString(accelerator);
    text.replace(QLatin1String("CmdOrCtrl"), QLatin1String("Ctrl"));
    QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (seq.isEmpty() || seq.count() != 1 || seq[0].key() == Qt::Key_unknown) return std::nullopt;
    return seq;
}

Result<void> check_menu_model(const MenuModel& model) {
    for (const auto& menu : model.menus)
        for (const auto& item : menu.items)
            if (!item.accelerator.empty() && !key_sequence_for(item.accelerator))
                return Error{"invalid accelerator: " + item.accelerator};
    return {};
}

QMenuBar* make_menu_bar(const MenuModel& model, ShellWindow& window, MenuEventHandler onEvent) {
    auto* bar = new QMenuBar(&window);
    for (const auto& menu : model.menus) {
        QMenu* qmenu = bar->addMenu(menu_text(menu.title));
        for (const auto& item : menu.items) {
            if (item.kind == MenuItem::Kind::Separator) {
                qmenu->addSeparator();
                continue;
            }
            const auto keys = item.accelerator.empty() ? std::nullopt : key_sequence_for(item.accelerator);
            QString text = menu_text(item.label);
            auto* action = new QAction(qmenu);
            if (keys && item.registersShortcut) {
                action->setShortcut(*keys);
            } else if (keys) {
                // Shown next to the text only: the page acts on these keys itself.
                text += QLatin1Char('\t') + keys->toString(QKeySequence::NativeText);
            }
            action->setText(text);
            action->setEnabled(item.enabled);
            if (item.kind == MenuItem::Kind::Custom) {
                QObject::connect(action, &QAction::triggered, action,
                                 [onEvent, id = item.id] { if (onEvent) onEvent(id); });
            } else {
                QObject::connect(action, &QAction::triggered, &window,
                                 [&window, which = item.standard] { run_standard(which, window); });
            }
            qmenu->addAction(action);
        }
    }
    return bar;
}

}  // namespace tavrin
