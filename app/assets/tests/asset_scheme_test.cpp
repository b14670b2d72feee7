// Serves the fixture web build, packed and linked by tavrin_embed_assets()
// exactly like the real one, to a real web engine page.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include "app/assets/asset_table.h"
#include "shell/qt/asset_scheme.h"
#include "shell/qt/blob_store.h"

using namespace tavrin;

namespace {

// Bounds one wait, in milliseconds. evalPromise makes several waits in a row, so a page that hangs
// can hold a test for longer than this.
constexpr int kTimeoutMs = 20000;

// Makes the asynchronous runJavaScript call look synchronous by spinning a local event loop until
// the callback stores its value. On timeout the result is an invalid QVariant, which callers then
// read as false or as an empty string.
QVariant evalSync(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
        loop.quit();
    });
    // The loop is the timer's context object, so a timer still pending when this function returns
    // is dropped instead of firing on a destroyed loop.
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    // If the callback has already run, its quit() had no running loop to stop, and entering exec()
    // now would block until the timer fires.
    if (!done) loop.exec();
    return result;
}

// Runs an expression that yields a promise and returns its JSON-encoded result.
QJsonObject evalPromise(QWebEnginePage* page, const QString& promise) {
    // The promise's outcome is parked in a window variable as a JSON string, and the loop below
    // polls for it. Clearing the variable first keeps an earlier probe's answer from being taken
    // for this one. The expression must resolve to something JSON can encode:
    // JSON.stringify(undefined) leaves the variable undefined, which ends in a timeout.
    evalSync(page, QStringLiteral("window.__probe = undefined; Promise.resolve(%1).then("
                                  "v => { window.__probe = JSON.stringify(v); },"
                                  "e => { window.__probe = JSON.stringify({rejected: String(e)}); });")
                       .arg(promise));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeoutMs) {
        const QVariant v = evalSync(page, QStringLiteral("window.__probe"));
        // A string means the promise has settled; undefined arrives as another type. JSON that is
        // not an object gives an empty QJsonObject.
        if (v.typeId() == QMetaType::QString) return QJsonDocument::fromJson(v.toString().toUtf8()).object();
        QTest::qWait(20);
    }
    // This object has no "status", so a reader that cares passes a default such as toInt(-1) to
    // tell a timeout from a failed request's status 0.
    return {{"timeout", true}};
}

// Builds a promise expression for evalPromise. A network failure resolves with error set rather
// than rejecting, so status can still be read. Array buffers are turned into number arrays because
// JSON would encode the buffer itself as {}. Both arguments are filled in by one arg() call, so a
// "%2F" inside the URL is not mistaken for the second placeholder. They land inside single quotes
// and must not contain any themselves.
QString xhr(const QString& url, const QString& type) {
    return QStringLiteral(
               "new Promise(resolve => {"
               "  const x = new XMLHttpRequest();"
               "  x.open('GET', '%1');"
               "  x.responseType = '%2';"
               "  x.onload = () => resolve({status: x.status, type: x.getResponseHeader('content-type'),"
               "    body: x.responseType === 'arraybuffer' ? Array.from(new Uint8Array(x.response)) : "
               "x.response});"
               "  x.onerror = () => resolve({status: x.status, error: true});"
               "  x.send();"
               "})")
        .arg(url, type);
}

}  // namespace

// All tests share one page, one profile and one blob store, set up in initTestCase and run by Qt
// Test in declaration order. Two tests assert exact blob counts, so a test that parks a blob has
// to leave the store empty again.
class AssetSchemeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        profile_ = new QWebEngineProfile(this);  // off the record: nothing written to disk
        handler_ = new AssetSchemeHandler(AssetTable::embedded(), blobs_, this);
        // Has to come before the first load, since the page's requests for this scheme are
        // answered through the profile's handler.
        profile_->installUrlSchemeHandler("tavrin", handler_);
        view_ = new QWebEngineView();
        page_ = new QWebEnginePage(profile_, view_);
        view_->setPage(page_);
        view_->resize(800, 600);
        view_->show();

        // The spy is connected before load() so that the signal cannot be missed.
        QSignalSpy loaded(page_, &QWebEnginePage::loadFinished);
        QElapsedTimer timer;
        timer.start();
        page_->load(QUrl(QStringLiteral("tavrin://localhost/")));
        QVERIFY(loaded.wait(kTimeoutMs));
        QCOMPARE(loaded.first().first().toBool(), true);
        // The title is polled because it may change after loadFinished. The expected text is the
        // label that nested/label.js exports, and its non-ASCII characters also show that UTF-8
        // survives serving.
        QTRY_COMPARE_WITH_TIMEOUT(page_->title(), QStringLiteral("会议录音 fixture"), kTimeoutMs);
        qInfo("index and module scripts loaded and ran in %lld ms", static_cast<long long>(timer.elapsed()));
    }

    void cleanupTestCase() {
        delete view_;  // the page goes with it, before the profile
    }

    void indexAndNestedModulesRan() {
        // Comparing with === true makes a missing variable come back as false rather than
        // undefined.
        QCOMPARE(evalSync(page_, QStringLiteral("window.__fixtureModuleRan === true")).toBool(), true);
        QCOMPARE(evalSync(page_, QStringLiteral("location.href")).toString(),
                 QStringLiteral("tavrin://localhost/"));
        QCOMPARE(evalSync(page_, QStringLiteral("window.isSecureContext")).toBool(), true);
    }

    void xhrServing_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("bodyStart");

        QTest::newRow("root is index") << "/" << 200 << "text/html"
                                       << "<!doctype html>";
        QTest::newRow("index") << "/index.html" << 200 << "text/html"
                               << "<!doctype html>";
        QTest::newRow("query ignored") << "/index.html?v=1" << 200 << "text/html"
                                       << "<!doctype html>";
        QTest::newRow("nested script") << "/assets/nested/label.js" << 200 << "text/javascript"
                                       << "export const label = '会议录音 fixture';";
        QTest::newRow("plain key, not its twin") << "/assets/nested/main.js" << 200 << "text/javascript"
                                                 << "import { label }";
        QTest::newRow("twin by its own key") << "/assets/nested/main.js.br" << 200 << "application/x-brotli"
                                             << "TWIN OF main.js";
        // Only a compressed twin is expected behind this name, so the request must fail rather
        // than fall back to the ".br" entry.
        QTest::newRow("twin never stands in") << "/assets/only-twin.js" << 0 << ""
                                              << "";
        QTest::newRow("unknown path") << "/missing.js" << 0 << ""
                                      << "";
        QTest::newRow("case matters") << "/INDEX.HTML" << 0 << ""
                                      << "";
        QTest::newRow("directory") << "/assets/nested/" << 0 << ""
                                   << "";
        QTest::newRow("other host") << "tavrin://elsewhere/index.html" << 0 << ""
                                    << "";
    }

    void xhrServing() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, type);
        QFETCH(QString, bodyStart);
        const QJsonObject r = evalPromise(page_, xhr(path, QStringLiteral("text")));
        // The default of -1 makes a timeout fail here even in rows that expect 0.
        QCOMPARE(r.value("status").toInt(-1), status);
        if (status == 200) {
            QCOMPARE(r.value("type").toString(), type);
            QVERIFY2(r.value("body").toString().startsWith(bodyStart),
                     qPrintable(r.value("body").toString()));
        } else {
            QCOMPARE(r.value("error").toBool(), true);
        }
    }

    void blobIsServedOnceAsArrayBuffer() {
        std::vector<std::uint8_t> data;
        // Mixing in i >> 8 keeps the pattern from repeating every 256 bytes: i = 0 gives 0, while
        // i = 256 gives 1. A block that is shifted or sent twice therefore shows up in the byte
        // comparison.
        for (int i = 0; i < 70000; ++i) data.push_back(static_cast<std::uint8_t>((i * 31) ^ (i >> 8)));
        const QString url =
            QStringLiteral("tavrin://localhost") + QString::fromStdString(blob_path(blobs_.put(data)));

        const QJsonObject first = evalPromise(page_, xhr(url, QStringLiteral("arraybuffer")));
        QCOMPARE(first.value("status").toInt(), 200);
        QCOMPARE(first.value("type").toString(), QStringLiteral("application/octet-stream"));
        const QJsonArray body = first.value("body").toArray();
        // QCOMPARE leaves the test on a mismatch, so the loop below can index data by the body's
        // positions.
        QCOMPARE(body.size(), static_cast<qsizetype>(data.size()));
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body[i].toInt() != data[static_cast<std::size_t>(i)])
                QFAIL(qPrintable(QString("byte %1 differs").arg(i)));
        }
        QCOMPARE(blobs_.size(), std::size_t{0});

        const QJsonObject second = evalPromise(page_, xhr(url, QStringLiteral("arraybuffer")));
        QCOMPARE(second.value("status").toInt(), 0);
        // This line proves the refusal: a timeout object would also read as status 0 above, but it
        // has no error field.
        QCOMPARE(second.value("error").toBool(), true);
    }

    void unknownOrMalformedBlobTokensFail() {
        const std::string parked = blobs_.put({1, 2, 3});
        // The cases are a well-formed token that was not issued, the real token in upper case, the
        // real token with one extra character, and an encoded path that climbs out of the blob
        // prefix.
        for (const QString& token :
             {QString(32, QLatin1Char('0')), QString::fromStdString(parked).toUpper(),
              QString::fromStdString(parked) + "0", QStringLiteral("..%2Findex.html")}) {
            const QJsonObject r =
                evalPromise(page_, xhr("/__ipc/blob/" + token, QStringLiteral("arraybuffer")));
            QVERIFY2(r.value("error").toBool(), qPrintable(token));
        }
        QCOMPARE(blobs_.size(), std::size_t{1});  // failed guesses do not consume the real one
        // Shows that the real token still works, and empties the shared store again.
        QVERIFY(blobs_.take(parked));
    }

    void pagesOfOtherHostsDoNotLoad() {
        for (const char* address : {"tavrin://elsewhere/index.html", "tavrin://127.0.0.1/index.html"}) {
            QWebEnginePage page(profile_);
            // Keeps the engine's built-in error page from taking the place of the failed document
            // that is examined below.
            page.settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
            QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
            page.load(QUrl(QString::fromLatin1(address)));
            QVERIFY(loaded.wait(kTimeoutMs));
            QCOMPARE(loaded.first().first().toBool(), false);
            QCOMPARE(evalSync(&page, QStringLiteral("document.documentElement.outerHTML.includes('main.js')"))
                         .toBool(),
                     false);
        }
    }

private:
    BlobStore blobs_;
    // The profile and the handler are children of the test object. The view is deleted by
    // cleanupTestCase and takes the page, its child, with it.
    QWebEngineProfile* profile_ = nullptr;
    AssetSchemeHandler* handler_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebEnginePage* page_ = nullptr;
};

int main(int argc, char** argv) {
    // Qt WebEngine requires custom URL schemes to be registered before the application object
    // exists, so this call stays first.
    register_app_scheme();
    QApplication app(argc, argv);
    AssetSchemeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "asset_scheme_test.moc"
