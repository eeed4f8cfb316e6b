/*
 * Keeps one current path and finds its screen in a table, where "/history" opens the same screen
 * as "/start". The initial path is normalised once, at construction; later ones are stored as
 * given and must match a table entry exactly, or the not-found page is shown.
 */
#include "router.h"

#include "app/last_role.h"
#include "core/platform/preference_store.h"
#include "core/state/container.h"

#include <array>
#include <utility>

namespace zantrel {

namespace {

QUrl screenUrl(const char *file)
{
    return QUrl(QStringLiteral("qrc:/Zantrel/%1").arg(QLatin1String(file)));
}

// In registration order.
const std::array<std::pair<const char *, const char *>, 6> routes{{
    {"/start", "StartScreen.qml"},
    {"/mode", "OutputModeScreen.qml"},
    {"/history", "StartScreen.qml"},
    {"/uid", "UidScreen.qml"},
    {"/scanner", "ScannerScreen.qml"},
    {"/target", "TargetDeviceScreen.qml"},
}};

QString initialLocation(const QString &initialRoute)
{
    // Only the path part counts: "/mode?x=1" gives "/mode", and an empty route ends up as
    // "/start".
    QString path = QUrl(initialRoute).path();
    if (path.isEmpty()) {
        path = QStringLiteral("/");
    }
    return path == QLatin1String("/") ? QStringLiteral("/start") : path;
}

} // namespace

Router::Router(const QString &initialRoute)
    : m_location(initialLocation(initialRoute))
{
}

QUrl Router::screen() const
{
    for (const auto &[path, file] : routes) {
        if (m_location == QLatin1String(path)) {
            return screenUrl(file);
        }
    }
    return screenUrl("NotFoundPage.qml");
}

void Router::go(const QString &path)
{
    // Set before the signal, since listeners read location() when it arrives.
    m_location = path;
    Q_EMIT locationChanged();
}

const state::Provider<QString> initialRouteProvider("initialRoute", [](state::Ref &) { return QString(); });

const state::Provider<std::shared_ptr<Router>> routerProvider("router", [](state::Ref &ref) {
    auto router = std::make_shared<Router>(ref.read(initialRouteProvider));
    // Connected after construction, so the initial location is not recorded; a save can follow
    // only from go().
    rememberLastRole(*router, ref.read(platform::preferenceStoreProvider));
    return router;
});

} // namespace zantrel
