/*
 * Replaces the engine's context menu with one built from what was clicked, and opens a developer
 * tools window for the page on request. The editing entries are the page's own actions, so
 * choosing one acts on the page without code here. The tools window is found again through the
 * page, not through a field.
 */
#include "shell/qt/app_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>

namespace tavrin {

AppView::AppView(QWidget* parent) : QWebEngineView(parent) {}

bool AppView::devToolsEnabled() { return qEnvironmentVariable("TAVRIN_DEVTOOLS") == QLatin1String("1"); }

void AppView::contextMenuEvent(QContextMenuEvent* event) {
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    QWebEnginePage* p = page();
    if (!request || !p) return;

    auto* menu = new QMenu(this);
    // The view is the parent, so without this each right-click would leave a menu behind until the
    // view goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto addPageAction = [&](QWebEnginePage::WebAction action) { menu->addAction(p->action(action)); };

    if (request->isContentEditable()) {
        const QStringList suggestions = request->spellCheckerSuggestions();
        for (const QString& word : suggestions) {
            QAction* a = menu->addAction(word);
            // The word is copied because the loop ends long before the click; with p as context
            // the connection ends with the page.
            connect(a, &QAction::triggered, p, [p, word] { p->replaceMisspelledWord(word); });
        }
        if (!suggestions.isEmpty()) menu->addSeparator();
        addPageAction(QWebEnginePage::Undo);
        addPageAction(QWebEnginePage::Redo);
        menu->addSeparator();
        addPageAction(QWebEnginePage::Cut);
        addPageAction(QWebEnginePage::Copy);
        addPageAction(QWebEnginePage::Paste);
        menu->addSeparator();
        addPageAction(QWebEnginePage::SelectAll);
    } else if (!request->selectedText().isEmpty()) {
        addPageAction(QWebEnginePage::Copy);
    }
    if (devToolsEnabled()) {
        if (!menu->isEmpty()) menu->addSeparator();
        QAction* inspect = menu->addAction(tr("Inspect"));
        connect(inspect, &QAction::triggered, this, [this] { openDevTools(); });
    }
    if (menu->isEmpty()) {
        // A menu that was never shown never closes, so it must be deleted by hand.
        delete menu;
        event->accept();
        return;
    }
    menu->popup(event->globalPos());
    event->accept();
}

void AppView::openDevTools() {
    QWebEnginePage* p = page();
    if (!p) return;
    if (QWebEnginePage* tools = p->devToolsPage()) {
        if (QWidget* view = QWebEngineView::forPage(tools)) {
            view->show();
            view->raise();
        }
        p->triggerAction(QWebEnginePage::InspectElement);
        return;
    }
    auto* view = new QWebEngineView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(tr("Developer tools"));
    // From here devToolsPage() returns this view's page, which is how the next call finds the open
    // window instead of making a second one.
    view->page()->setInspectedPage(p);
    // Closing the page closes its tools too.
    connect(p, &QObject::destroyed, view, &QWidget::close);
    view->resize(1000, 700);
    view->show();
    p->triggerAction(QWebEnginePage::InspectElement);
}

}  // namespace tavrin
