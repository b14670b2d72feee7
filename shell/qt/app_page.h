#pragma once

#include <QWebEnginePage>

#include "shell/qt/shell_env.h"

class QWebEngineView;

namespace tavrin {

// Page of every shell window and pop-up.
//  - Bridged pages (the labelled windows) stay on the app origin: a main-frame
//    navigation elsewhere is refused, and http/https/mailto links go to the URL opener.
//  - Pop-ups (window.open) never get the bridge and never show an outside page either:
//    such an address goes to the URL opener, and a pop-up opened for it is dropped.
//  - Microphone and notifications are granted to the app origin only.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    enum class Kind { Bridged, Popup };

    AppPage(const ShellEnv& env, Kind kind, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void onPermissionRequested(const QUrl& origin, Feature feature);
    void showPopup();
    void dropPopup();

    const ShellEnv& env_;
    Kind kind_;
    bool navigated_ = false;
    bool dropped_ = false;
};

// window.print(): print dialog, then the view prints into the chosen printer.
void enable_printing(QWebEngineView* view);

}  // namespace tavrin
