/*
 * Holds the chosen receiver's UID as shared state, with no value until select() stores the trimmed
 * text.
 */
#include "target_uid_provider.h"

#include "core/text.h"

namespace zantrel {

TargetUidNotifier::TargetUidNotifier()
    : Notifier(std::nullopt)
{
}

void TargetUidNotifier::select(const QString &uid)
{
    setState(trimmed(uid));
}

const state::Provider<std::shared_ptr<TargetUidNotifier>> targetUidProvider(
    "targetUid", [](state::Ref &) { return std::make_shared<TargetUidNotifier>(); });

} // namespace zantrel
