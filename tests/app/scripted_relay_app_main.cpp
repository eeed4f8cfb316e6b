// The application as shipped, except that it connects to the relay at ZANTREL_TEST_RELAY_URL,
// so a test can run it as a process against a relay of its own, trusting the certificate in the
// PEM file ZANTREL_TEST_RELAY_CA when that is set. With ZANTREL_TEST_REPORT set
// it also prints, on standard output, a line each time what a user would see changes.
// ZANTREL_TEST_UNATTENDED_PAUSE_MS shortens the pauses of a desk started with the session.
#include "app/router.h"
#include "app/run_application.h"
#include "core/providers/connection_provider.h"
#include "core/providers/unattended_reconnect.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZantrelPlugin)

namespace {

// "route=/mode connected=1 window=minimised keyboardCard=selected"
QString seen(zantrel::state::Container &container)
{
    using namespace zantrel;
    auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::topLevelWindows().value(0));
    if (!window) {
        return {};
    }
    auto *card = window->findChild<QQuickItem *>(QStringLiteral("modeCardKeyboard"));
    return QStringLiteral("route=%1 connected=%2 window=%3 keyboardCard=%4")
        .arg(container.read(routerProvider)->location())
        .arg(container.read(connectionProvider)->state().phase == ConnectionPhase::connected ? 1 : 0)
        .arg(!window->isVisible()                                  ? QStringLiteral("hidden")
             : window->windowStates().testFlag(Qt::WindowMinimized) ? QStringLiteral("minimised")
                                                                     : QStringLiteral("shown"))
        .arg(!card ? QStringLiteral("absent") : card->property("selected").toBool() ? QStringLiteral("selected") : QStringLiteral("unselected"));
}

} // namespace

int main(int argc, char *argv[])
{
    const QUrl relay(qEnvironmentVariable("ZANTREL_TEST_RELAY_URL"));
    QByteArray relayCa;
    if (QFile ca(qEnvironmentVariable("ZANTREL_TEST_RELAY_CA")); !ca.fileName().isEmpty() && ca.open(QIODevice::ReadOnly)) {
        relayCa = ca.readAll();
    }
    return zantrel::runApplication(argc, argv, [relay, relayCa](zantrel::state::Container &container) {
        container.overrideWithValue(zantrel::webSocketConnectorProvider,
                                    zantrel::platform::WebSocketConnector([relay, relayCa](const QUrl &) {
                                        return zantrel::platform::makeWebSocketConnector(relayCa)(relay);
                                    }));
        if (const int pause = qEnvironmentVariableIntValue("ZANTREL_TEST_UNATTENDED_PAUSE_MS"); pause > 0) {
            container.overrideWithValue(zantrel::unattendedPausesProvider,
                                        zantrel::UnattendedPauses{std::chrono::milliseconds(pause), std::chrono::milliseconds(4 * pause)});
        }
        if (qEnvironmentVariableIsSet("ZANTREL_TEST_REPORT")) {
            // Polled from the event loop, once the interface is up: reading nothing before it is.
            auto *poll = new QTimer(QCoreApplication::instance());
            QObject::connect(poll, &QTimer::timeout, poll, [&container, last = QString()]() mutable {
                const QString now = seen(container);
                if (!now.isEmpty() && now != last) {
                    last = now;
                    std::printf("%s\n", qPrintable(now));
                    std::fflush(stdout);
                }
            });
            poll->start(100);
        }
    });
}
