#pragma once

#include <QString>

#include <memory>

namespace zantrel {

class Router;

namespace platform {
class PreferenceStore;
}

// The role this copy last had, kept as the user moves between the screens, so that a start in
// the background (at login) brings a receiver desk back as a receiver.
void rememberLastRole(Router &router, std::shared_ptr<platform::PreferenceStore> store);

// Whether a screen belongs to the receiver's role (its table, its UID).
[[nodiscard]] bool isReceiverScreen(const QString &location);

// Where a start in the background opens once connected: the receiver's table when the last
// role was the receiver, otherwise the role choice.
[[nodiscard]] QString backgroundStartRoute(const platform::PreferenceStore &store);

} // namespace zantrel
