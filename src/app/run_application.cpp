#include "app/run_application.h"

#include "app/accessible_controls.h"
#include "app/app_context.h"
#include "app/bundled_fonts.h"
#include "app/last_role.h"
#include "app/single_instance.h"
#include "app/tray/desk_tray.h"
#include "app/tray/status_notifier_watcher.h"
#include "app/window_start.h"
#include "core/logging.h"
#include "core/platform/auth_token_storage.h"
#include "core/platform/desktop_notifications.h"
#include "core/platform/preference_store.h"
#include "core/providers/unattended_reconnect.h"
#include "features/receiver/history/received_history_file.h"
#include "host/native_host.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace zantrel {

namespace {

void bringToFront(const QQmlApplicationEngine &engine)
{
    for (QObject *root : engine.rootObjects()) {
        if (auto *window = qobject_cast<QWindow *>(root)) {
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->requestActivate();
        }
    }
}

// Where settings and the keyring entry are kept, and how the desktop shows the window.
void nameApplication()
{
    QGuiApplication::setOrganizationName(QStringLiteral("Zantrel"));
    QGuiApplication::setApplicationName(QStringLiteral("Zantrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zantrel"));
    // The desktop entry's name: launchers group the window under it (Wayland app id; on X11
    // the window class "Zantrel" matches its StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zantrel.Zantrel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zantrel.Zantrel.svg")));
}

// Started with the session: the last role's screen once connected, and nobody there to press
// «Повторить» when the network comes late.
void prepareBackgroundStart(state::Container &container)
{
    container.overrideWithValue(initialRouteProvider, backgroundStartRoute(*container.read(platform::preferenceStoreProvider)));
    container.read(unattendedReconnectProvider);
}

// A start in the background shows a tray icon where the desktop shows them; the icon lives as
// long as the process and closing the window then only hides it.
std::unique_ptr<DeskTray> trayForBackgroundStart(bool background, state::Container &container, QQmlApplicationEngine &engine)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!background || !tray::trayShownByDesktop(bus)) {
        return nullptr;
    }
    auto icon = std::make_unique<DeskTray>(bus, container, [&engine] { bringToFront(engine); });
    if (!icon->publish()) {
        return nullptr;
    }
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return icon;
}

// What brings the window to the front, besides the tray: a second start, a click on a notice.
void connectShowRequests(QQmlApplicationEngine &engine, SingleInstance &instance, state::Container &container)
{
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &engine,
        [](const QUrl &url) {
            qCCritical(appLog) << "cannot create the interface from" << url;
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::activationRequested, &engine, [&engine] { bringToFront(engine); });
    // The only notices are about codes not output: a click shows their table.
    QObject::connect(container.read(platform::desktopNotificationsProvider).get(), &platform::DesktopNotifications::activated,
                     &engine, [&engine, &container] {
                         container.read(routerProvider)->go(QStringLiteral("/mode"));
                         bringToFront(engine);
                     });
}

} // namespace

int runApplication(int argc, char *argv[], const std::function<void(state::Container &)> &prepare)
{
    QGuiApplication application(argc, argv);
    nameApplication();

    // The one option: how the desktop session starts it at login (the autostart entry).
    QCommandLineParser options;
    const QCommandLineOption backgroundOption(
        QStringLiteral("background"), QStringLiteral("Start without taking the focus: in the tray, or minimised, as the receiver when "
                                                     "that was the last role."));
    options.addOption(backgroundOption);
    options.addHelpOption();
    options.process(application);
    const bool background = options.isSet(backgroundOption);

    SingleInstance instance(profileKey(QSettings().fileName(), platform::SecureAuthTokenStorage::defaultService));
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::unanswered:
        std::fputs("Zantrel уже запущен с этими настройками, но не отвечает\n", stderr);
        return 1;
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    loadBundledFonts();
    installAccessibleControls();

    state::Container container;
    host::useNativeHost(container);
    receiver::keepReceivedHistory(container);
    if (prepare) {
        prepare(container);
    }
    if (background) {
        prepareBackgroundStart(container);
    }
    AppContext context(container);
    QQmlApplicationEngine engine;
    const std::unique_ptr<DeskTray> tray = trayForBackgroundStart(background, container, engine);
    const WindowStart start = chooseWindowStart(background, tray != nullptr, inWaylandSession());
    qCInfo(appLog).noquote() << windowStartNote(start);
    engine.setInitialProperties(windowStartProperties(start));
    connectShowRequests(engine, instance, container);
    engine.load(QUrl(QStringLiteral("qrc:/Zantrel/App.qml")));
    if (start == WindowStart::shown) {
        bringToFront(engine);
    }
    return QGuiApplication::exec();
}

} // namespace zantrel
