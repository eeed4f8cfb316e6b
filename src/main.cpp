/*
 * Sets the application's names, style, fonts and accessible controls first, because the QML loaded
 * afterwards depends on them, then runs the event loop until exit.
 */
#include "app/accessible_controls.h"
#include "app/app_context.h"
#include "app/bundled_fonts.h"
#include "core/state/container.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(ZantrelPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Zantrel"));
    QGuiApplication::setApplicationName(QStringLiteral("Zantrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zantrel"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    zantrel::loadBundledFonts();
    zantrel::installAccessibleControls();

    zantrel::state::Container container;
    zantrel::AppContext context(container);
    QQmlApplicationEngine engine;
    // Queued because load() runs before exec(): a direct exit() would come before the loop exists
    // and be lost, leaving the process running without a window.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Zantrel/App.qml")));
    return QGuiApplication::exec();
}
