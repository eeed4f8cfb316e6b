// Renders the application's screens in scripted states to PNG files, for a person to check
// the look. Run it under an X server with OpenGL (xvfb-run with Mesa):
//   xvfb-run -a build/tests/ui_screenshots /tmp/screens
#include "app/bundled_fonts.h"
#include "app/router.h"
#include "support/qml_app_harness.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

namespace {

const QString uid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");

void save(QmlAppHarness &app, const QDir &directory, const QString &name)
{
    QTest::qWait(600); // past every fade
    const QString file = directory.filePath(name + QStringLiteral(".png"));
    if (!app.window().grabWindow().save(file)) {
        qFatal("cannot write %s", qPrintable(file));
    }
    qInfo("%s", qPrintable(file));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    loadBundledFonts();
    const QDir directory(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    QDir().mkpath(directory.path());

    QmlAppHarness app;
    app.load();
    save(app, directory, QStringLiteral("loading-connecting"));

    app.publish(ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt,
                ConnectionException(QStringLiteral("Не удалось подключиться к серверу: Connection refused"), 1, 3, true));
    save(app, directory, QStringLiteral("loading-waiting"));

    app.publish(ConnectionPhase::attemptsExhausted, 3, std::nullopt,
                ConnectionException(QStringLiteral("Не удалось подключиться к серверу: Connection refused"), 3, 3, false));
    save(app, directory, QStringLiteral("loading-exhausted"));

    app.publishConnected(uid);
    save(app, directory, QStringLiteral("start"));

    app.click(QStringLiteral("copyButton"));
    save(app, directory, QStringLiteral("start-copied"));
    return 0;
}
