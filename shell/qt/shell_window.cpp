/*
 * Builds a top-level window around a web view and its bridge, and decides how it closes. The
 * constructor wires page, bridge, registry and host before it loads the URL, and then shows the
 * window if asked to. A close request passes the host's guard first and then, if the page listens
 * for it, is left to the page under a timer; destroyNow() skips both. An accepted close
 * unregisters the window at once, while Qt deletes the object later.
 */
#include "shell/qt/shell_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <iostream>

#include "app/app_context.h"
#include "shell/qt/app_page.h"
#include "shell/qt/app_view.h"
#include "shell/qt/bridge.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/window_registry.h"

namespace tavrin {

namespace {

QString state_script_name(const std::string& key) {
    return QStringLiteral("tavrin-state:") + QString::fromStdString(key);
}

}  // namespace

WindowSpec main_window_spec(const WindowConfig& config, const QUrl& page) {
    WindowSpec spec;
    spec.label = config.label;
    spec.url = page;
    spec.title = QString::fromStdString(config.title);
    spec.size = QSize(config.width, config.height);
    spec.minimumSize = QSize(config.minWidth, config.minHeight);
    // A maximum needs both dimensions; a width alone leaves the spec's default in place.
    if (config.maxWidth && config.maxHeight) spec.maximumSize = QSize(*config.maxWidth, *config.maxHeight);
    spec.resizable = config.resizable;
    spec.center = config.centered;
    spec.alwaysOnTop = config.alwaysOnTop;
    spec.fullscreen = config.fullscreen;
    spec.maximized = config.maximized;
    spec.focus = config.focused;
    spec.visible = config.visible;
    return spec;
}

ShellWindow::ShellWindow(const ShellEnv& env, const WindowSpec& spec)
    : env_(env), label_(spec.label), view_(new AppView(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Drops go to the page as browser drop events; the shell itself takes none.
    setAcceptDrops(false);

    auto* page = new AppPage(env_, AppPage::Kind::Bridged, view_);
    view_->setPage(page);
    setCentralWidget(view_);
    enable_printing(view_);
    bridge_ = new Bridge(env_, label_, page, this);
    // Listener registrations belong to the document that made them.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { bridge_->forgetListeners(); });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] { onRendererGone(); });

    closeAnswerTimer_ = new QTimer(this);
    closeAnswerTimer_->setSingleShot(true);
    closeAnswerTimer_->setInterval(kCloseAnswerMs);
    connect(closeAnswerTimer_, &QTimer::timeout, this, [this] {
        std::cerr << "[tavrin-desktop] window " << label_ << " did not answer its close request; closing it\n";
        destroyNow();
    });

    // Ctrl+Q quits from every window (the menu carries no quit item).
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, [this] { env_.host.requestQuit(); });
    addAction(quit);

    // Remembers whether the registry took the window, so that unregister() does not remove an
    // entry this window never made.
    registered_ = env_.registry.add(label_, this);
    // Has to come before setUrl(): document-creation scripts reach only documents loaded after
    // they are inserted.
    if (label_ == kMainLabel) env_.host.installPageState(*this);
    env_.host.installMenu(*this);

    setWindowTitle(spec.title);
    resize(spec.size);
    // isEmpty() is true when either side is 0 or less, so 400 by 0 sets no minimum.
    if (!spec.minimumSize.isEmpty()) setMinimumSize(spec.minimumSize);
    if (!spec.maximumSize.isEmpty()) setMaximumSize(spec.maximumSize);
    // Comes after the limits above because setFixedSize() overwrites both minimum and maximum.
    if (!spec.resizable) setFixedSize(spec.size);
    if (spec.alwaysOnTop) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (spec.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), spec.size);
            // On an available area of 1920 by 1040 at the origin, an 800 by 600 window goes to
            // (560, 220).
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }

    // The page shows its own title; only the window's label decides nothing here.
    view_->setUrl(spec.url);

    if (spec.visible) {
        if (spec.fullscreen) showFullScreen();
        else if (spec.maximized) showMaximized();
        else show();
        if (spec.focus) {
            raise();
            activateWindow();
        }
    }
}

ShellWindow::~ShellWindow() {
    // Does nothing after an accepted close; it matters when the window is deleted directly,
    // without a close event.
    unregister();
    if (label_ == kMainLabel) env_.host.mainWindowGone();
}

void ShellWindow::unregister() {
    if (registered_) {
        env_.registry.remove(label_, this);
        registered_ = false;
    }
}

QWebEnginePage* ShellWindow::page() const { return view_->page(); }

void ShellWindow::runScript(const std::string& script) {
    // Runs asynchronously in the page's own script world, and the script's result is dropped.
    page()->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
}

void ShellWindow::setPageStateScript(const std::string& key, const std::string& script) {
    auto& scripts = page()->scripts();
    const QString name = state_script_name(key);
    // Inserting does not replace a script of the same name; without this removal the old and the
    // new state would both run.
    for (const auto& old : scripts.find(name)) scripts.remove(old);
    QWebEngineScript s;
    s.setName(name);
    // Takes effect from the next document on, ahead of the page's own scripts; the document
    // already open is not changed.
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    s.setSourceCode(QString::fromStdString(script));
    scripts.insert(s);
}

void ShellWindow::deliverEvent(const std::string& name, const std::string& payloadJson) {
    bridge_->deliverEvent(name, payloadJson);
}

void ShellWindow::setAlwaysOnTop(bool on) {
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing window flags hides the window.
    if (visible) show();
}

void ShellWindow::destroyNow() {
    // Must be set before close(), since closeEvent() reads it to skip the guard and the page.
    destroying_ = true;
    close();
}

// Cancels the forced close, so from here the page may take as long as it needs to decide.
void ShellWindow::closeRequestSeen() { closeAnswerTimer_->stop(); }

void ShellWindow::onRendererGone() {
    // With no listeners left, a later close is not put to the dead page.
    bridge_->forgetListeners();
    // A close the page was asked about will never be answered now.
    if (closeAnswerTimer_->isActive()) {
        closeAnswerTimer_->stop();
        destroyNow();
    }
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    if (!destroying_) {
        const auto& guard = env_.host.closeGuard();
        // A true result keeps the window open, and the page is not asked.
        if (guard && guard(label_)) {
            event->ignore();
            return;
        }
        if (bridge_->listensFor(Bridge::kCloseRequested)) {
            // The page decides: its shim destroys the window unless a listener
            // calls preventDefault().
            event->ignore();
            bridge_->deliverEvent(Bridge::kCloseRequested, "null");
            // Repeated requests do not move the deadline of the first.
            if (!closeAnswerTimer_->isActive()) closeAnswerTimer_->start();
            return;
        }
    }
    // The object lives on until its deferred deletion, so a running timer could otherwise still
    // fire.
    closeAnswerTimer_->stop();
    // Gives up the registry entry now instead of waiting for the destructor.
    unregister();
    event->accept();
}

}  // namespace tavrin
