/*
 * Runs the QML application in a test and drives it as a user would, with clicks and keys sent to
 * its window. The constructor replaces providers in the container, so it must run before load()
 * creates the engine and the root window. Tests then publish connection states, look items up by
 * objectName and read their text. Lookups go through the visible item tree, so a hidden item
 * counts as absent.
 */
#include "qml_app_harness.h"

#include "core/errors.h"
#include "core/platform/preference_store.h"

#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/QQmlExtensionPlugin>

// Pulls in the statically linked QML module, which the linker could otherwise drop. It must stand
// outside any namespace.
Q_IMPORT_QML_PLUGIN(ZantrelPlugin)

namespace zantrel::test {

namespace {

// Searches depth first, a parent before its children, and the first match wins when a name occurs
// twice. A hidden item ends the search of its whole branch.
QQuickItem *findVisible(QQuickItem *item, const QString &objectName)
{
    if (!item->isVisible()) {
        return nullptr;
    }
    if (item->objectName() == objectName) {
        return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisible(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

void FakeClipboard::setText(const QString &value)
{
    if (fails) {
        throw PlatformError(QStringLiteral("clipboard busy"));
    }
    text = value;
}

QmlAppHarness::QmlAppHarness()
{
    // A factory and not a value, because the notifier needs the container's ref. connection()
    // relies on this override for its cast.
    container.overrideWith(connectionProvider, [](state::Ref &ref) -> std::shared_ptr<ConnectionNotifier> {
        return std::make_shared<ScriptedConnection>(ref);
    });
    container.overrideWithValue(platform::clipboardProvider, std::shared_ptr<platform::Clipboard>(clipboard));
    container.overrideWithValue(authTokenStorageProvider, std::shared_ptr<platform::AuthTokenStorage>(storage));
    container.overrideWithValue(platform::preferenceStoreProvider,
                                std::make_shared<platform::PreferenceStore>(directory.filePath(QStringLiteral("preferences.ini"))));
    // Nothing listens there: a retry fails its attempts quickly and quietly.
    container.overrideWithValue(webSocketConnectorProvider, platform::WebSocketConnector([](const QUrl &) {
                                    // The requested address is ignored, so no test can reach a
                                    // real relay by way of the app's settings.
                                    return platform::makeWebSocketConnector()(QUrl(QStringLiteral("ws://127.0.0.1:9/api/v1/ws")));
                                }));
}

QmlAppHarness::~QmlAppHarness()
{
    // The QML objects go first, while the context and container behind them still exist.
    engine.reset();
    container.dispose();
    QTest::qWait(50); // lets work woken by disposal end

}

void QmlAppHarness::load()
{
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(QStringLiteral("qrc:/Zantrel/App.qml")));
    if (engine->rootObjects().isEmpty()) {
        qFatal("App.qml did not load");
    }
    // A failed check leaves only this function; the calling test runs on.
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
}

ScriptedConnection &QmlAppHarness::connection()
{
    return static_cast<ScriptedConnection &>(*container.read(connectionProvider));
}

void QmlAppHarness::publish(ConnectionPhase phase, int attempt, std::optional<QString> uid, std::optional<ConnectionException> error)
{
    connection().publish(ConnectionState{phase, attempt, std::move(uid), std::move(error)});
}

void QmlAppHarness::publishConnected(const QString &uid)
{
    publish(ConnectionPhase::connected, 0, uid);
}

QQuickWindow &QmlAppHarness::window() const
{
    // Needs load() first: until then there is no engine, and the root object must be a window.
    return *qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
}

QQuickItem *QmlAppHarness::find(const QString &objectName) const
{
    return findVisible(window().contentItem(), objectName);
}

QString QmlAppHarness::textOf(const QString &objectName) const
{
    const QQuickItem *item = find(objectName);
    // The marker tells a missing item from one whose text is empty.
    return item ? item->property("text").toString() : QStringLiteral("<absent>");
}

void QmlAppHarness::click(const QString &objectName)
{
    // Layouts settle on the next polish: click where the item really is.
    QVERIFY(QQuickTest::qWaitForPolish(&window()));
    QQuickItem *item = find(objectName);
    if (!item) {
        QFAIL(qPrintable(QStringLiteral("no visible item %1").arg(objectName)));
    }
    // Unscaled, an item of 100 by 40 at (10, 30) in the scene is clicked at (60, 50).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window(), Qt::LeftButton, {}, centre.toPoint());
}

void QmlAppHarness::type(const QString &objectName, const QString &text)
{
    // Retries while the item is not shown yet, and returns on failure, so the next line has an
    // item to focus.
    QTRY_VERIFY(find(objectName));
    find(objectName)->forceActiveFocus();
    for (const QChar ch : text) {
        // ASCII keeps its key (Enter is Key_Return); other characters arrive as text alone.
        const Qt::Key key = ch.unicode() < 0x80 ? QTest::asciiToKey(char(ch.unicode())) : Qt::Key_unknown;
        // No Shift is sent for capitals: 'a' and 'A' share Key_A, and the text tells them apart.
        QTest::sendKeyEvent(QTest::Click, &window(), key, QString(ch), Qt::NoModifier);
    }
}

} // namespace zantrel::test
