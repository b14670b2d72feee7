// A bare QWebEngineView serving a web build from disk on the same custom scheme
// the shell uses, with one web-channel object whose slot echoes its argument.
// It is the baseline the shell's start-up, memory and call round trip are
// measured against.
#include <QApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QBuffer>
#include <QDir>

namespace {

// Answers requests for the custom scheme from files under root_. The file is read whole into
// memory, so no file handle stays open while the reply is delivered; one that cannot be opened
// ends the job with UrlNotFound.
class DiskSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    explicit DiskSchemeHandler(QString root) : root_(std::move(root)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QString path = job->requestUrl().path();
        if (path.isEmpty() || path == "/") path = "/index.html";
        const QString file = QDir::cleanPath(root_ + path);
        if (!file.startsWith(root_)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The reply is read after requestStarted returns, so the buffer cannot live on the stack.
        // As a child of the job it is freed along with it.
        auto* buffer = new QBuffer(job);
        buffer->setData(f.readAll());
        buffer->open(QIODevice::ReadOnly);
        QByteArray mime = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().toUtf8();
        // Browsers refuse module scripts without a JavaScript type, so .js is pinned here instead
        // of relying on the system's MIME database.
        if (file.endsWith(".js")) mime = "text/javascript";
        job->reply(mime, buffer);
    }

private:
    QString root_;
};

// The slot does no work of its own, so a timed call measures the channel itself.
class Echo : public QObject {
    Q_OBJECT
public slots:
    QString echo(const QString& value) { return value; }
};

QString readResource(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

}  // namespace

int main(int argc, char** argv) {
    // Qt WebEngine needs custom schemes registered before the application object exists, so this
    // block must stay ahead of QApplication.
    QWebEngineUrlScheme scheme("tavrin");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ServiceWorkersAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);

    QApplication app(argc, argv);
    // Checked after QApplication, which removes the Qt options it recognises from argc.
    if (argc < 3) {
        qCritical("usage: tavrin-bare-view <web dist dir> <profile dir>");
        return 2;
    }
    const QString dist = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();

    QWebEngineProfile profile("bare");
    profile.setPersistentStoragePath(QString::fromLocal8Bit(argv[2]) + "/storage");
    profile.setCachePath(QString::fromLocal8Bit(argv[2]) + "/cache");
    DiskSchemeHandler handler(dist);
    profile.installUrlSchemeHandler("tavrin", &handler);

    QWebEngineScript channelJs;
    channelJs.setName("qwebchannel");
    channelJs.setSourceCode(readResource(":/qtwebchannel/qwebchannel.js"));
    // Runs before the page's own scripts, and in their world, so QWebChannel is defined when they
    // look for it.
    channelJs.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channelJs.setWorldId(QWebEngineScript::MainWorld);
    channelJs.setRunsOnSubFrames(false);
    profile.scripts()->insert(channelJs);

    // Locals are destroyed in reverse order, so the page goes before the handler and the profile
    // it uses.
    QWebEnginePage page(&profile);
    QWebChannel channel;
    Echo echo;
    channel.registerObject("echo", &echo);
    page.setWebChannel(&channel);

    QWebEngineView view;
    view.setPage(&page);
    view.resize(1280, 800);
    view.show();
    page.load(QUrl("tavrin://localhost/index.html"));
    return app.exec();
}

#include "main.moc"
