// Renders the application's screens in scripted states to PNG files, for a person to check
// the look. Run it under an X server with OpenGL (xvfb-run with Mesa):
//   xvfb-run -a build/tests/ui_screenshots /tmp/screens
#include "app/bundled_fonts.h"
#include "screenshot_scenes.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>

namespace zantrel::test {

void saveScreenshot(QmlAppHarness &app, const QDir &directory, const QString &name)
{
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
    const QDir directory(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    QDir().mkpath(directory.path());

    zantrel::test::shootShell(directory);
    zantrel::test::shootSender(directory);
    zantrel::test::shootReceiver(directory);
    return 0;
}
