#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QString>

#include <memory>
#include <optional>

namespace zantrel {

// The receiver the source sends to: none until the user confirms one, held in memory only.
class TargetUidNotifier : public state::Notifier<std::optional<QString>>
{
public:
    TargetUidNotifier();

    // Callers check the UID first; only the surrounding white space is dropped here.
    void select(const QString &uid);
};

extern const state::Provider<std::shared_ptr<TargetUidNotifier>> targetUidProvider;

} // namespace zantrel
