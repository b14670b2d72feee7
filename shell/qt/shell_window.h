#pragma once

#include <string>

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QUrl>

#include "shell/qt/shell_env.h"

class QWebEngineView;
class QWebEnginePage;
class QTimer;

namespace tavrin {

class Bridge;
struct WindowConfig;

// How a labelled window looks when it is created.
struct WindowSpec {
    std::string label;
    QUrl url;
    QString title;
    QSize size{800, 600};
    QSize minimumSize;  // empty: none
    QSize maximumSize;  // empty: none
    bool resizable = true;
    bool center = false;
    bool alwaysOnTop = false;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool visible = true;
};

// The main window's spec from the application context.
WindowSpec main_window_spec(const WindowConfig& config, const QUrl& page);

// A labelled shell window: one web view with the page bridge. Registered under its
// label for as long as it exists; deleted when closed.
class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    // The label must be free (callers check the registry first).
    ShellWindow(const ShellEnv& env, const WindowSpec& spec);
    ~ShellWindow() override;

    const std::string& label() const { return label_; }
    QWebEngineView* view() const { return view_; }
    QWebEnginePage* page() const;
    Bridge* bridge() const { return bridge_; }

    void runScript(const std::string& script);
    // Document-creation script kept under key (replaces the earlier one of that key).
    void setPageStateScript(const std::string& key, const std::string& script);
    void deliverEvent(const std::string& name, const std::string& payloadJson);

    void setAlwaysOnTop(bool on);
    // Closes at once: no close guard, no page listener.
    void destroyNow();

    // How long a page with a close listener has to confirm that it got the close
    // request before the window closes without it (a hung page never confirms).
    static constexpr int kCloseAnswerMs = 3000;
    // The page's confirmation (through the bridge).
    void closeRequestSeen();

protected:
    // Close request: (1) close guard, (2) page close listener, (3) close.
    void closeEvent(QCloseEvent* event) override;

private:
    void unregister();
    void onRendererGone();

    // Set while a close request waits for the page's confirmation.
    QTimer* closeAnswerTimer_ = nullptr;

    const ShellEnv& env_;
    std::string label_;
    QWebEngineView* view_;
    Bridge* bridge_;
    bool destroying_ = false;
    bool registered_ = false;
};

}  // namespace tavrin
