/*
 * Saves under one preference key whether the user was last on a receiver or a source screen, and
 * turns that into the route for a background start. Saving hangs on the router's locationChanged
 * signal; roleOf is the single mapping from path to role, shared by the saving and the receiver
 * check.
 */
#include "app/last_role.h"

#include "app/router.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/platform/preference_store.h"

#include <memory>

namespace zantrel {

namespace {

const QString lastRoleKey = QStringLiteral("last_role");
const QString receiverRole = QStringLiteral("receiver");
const QString sourceRole = QStringLiteral("source");

// The role a screen belongs to; none for the role choice and unknown paths.
QString roleOf(const QString &location)
{
    if (location == QLatin1String("/uid") || location == QLatin1String("/mode")) {
        return receiverRole;
    }
    if (location == QLatin1String("/target") || location == QLatin1String("/scanner")) {
        return sourceRole;
    }
    return {};
}

} // namespace

void rememberLastRole(Router &router, std::shared_ptr<platform::PreferenceStore> store)
{
    // The router is also the context, so the connection, and the store it holds, ends with it.
    QObject::connect(&router, &Router::locationChanged, &router, [&router, store = std::move(store)] {
        const QString role = roleOf(router.location());
        // Moving to "/start" leaves the saved role alone, and going from "/uid" to "/mode" needs
        // no second write.
        if (role.isEmpty() || store->text(lastRoleKey) == role) {
            return;
        }
        try {
            store->setText(lastRoleKey, role);
        } catch (const std::exception &failure) {
            qCWarning(appLog).noquote() << "cannot remember the role:" << failureText(failure);
        }
    });
}

bool isReceiverScreen(const QString &location)
{
    return roleOf(location) == receiverRole;
}

QString backgroundStartRoute(const platform::PreferenceStore &store)
{
    return store.text(lastRoleKey) == receiverRole ? QStringLiteral("/mode") : QStringLiteral("/start");
}

} // namespace zantrel
