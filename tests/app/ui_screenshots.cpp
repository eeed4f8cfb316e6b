// Renders the application's screens in scripted states to PNG files, for a person to check
// the look, at the default window size and at a larger one, each size in a folder of its own.
// Run it under an X server with OpenGL (xvfb-run with Mesa):
//   xvfb-run -a build/tests/ui_screenshots /tmp/screens
#include "app/bundled_fonts.h"
#include "screenshot_scenes.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>

namespace zantrel::test {

QSize &shotSize()
{
    static QSize size;
    return size;
}

void saveScreenshot(QmlAppHarness &app, const QDir &directory, const QString &name, QSize size)
{
    app.window().resize(size.isEmpty() ? shotSize() : size);
    QTest::qWait(600);
    const QString file = directory.filePath(name + QStringLiteral(".png"));
    if (!app.window().grabWindow().save(file)) {
        qFatal("cannot write %s", qPrintable(file));
    }
    qInfo("%s", qPrintable(file));
}

} // namespace zantrel::test

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    zantrel::loadBundledFonts();
    const QDir root(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    for (const QSize size : {QSize(1024, 720), QSize(1280, 900)}) {
        zantrel::test::shotSize() = size;
        const QDir directory(root.filePath(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        QDir().mkpath(directory.path());
        zantrel::test::shootShell(directory);
        zantrel::test::shootSender(directory);
        zantrel::test::shootReceiver(directory);
    }
    return 0;
}
