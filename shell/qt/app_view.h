#pragma once

#include <QWebEngineView>

class QContextMenuEvent;

namespace tavrin {

// The web view of every shell window and pop-up. It behaves like part of a desktop
// program, not like a browser:
//  - the right-click menu offers only editing entries where text is edited (spelling
//    suggestions, undo, redo, cut, copy, paste, select all) and Copy for a selection
//    elsewhere; never Back, Forward, Reload, Save page or View source;
//  - with developer tools switched on (TAVRIN_DEVTOOLS=1) the menu also offers Inspect.
class AppView : public QWebEngineView {
    Q_OBJECT
public:
    explicit AppView(QWidget* parent = nullptr);

    // Whether developer tools are switched on for this run.
    static bool devToolsEnabled();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void openDevTools();
};

}  // namespace tavrin
