#pragma once

#include "core/platform/preference_store.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>

namespace zantrel {

// The last receivers a code was delivered to, newest first, kept in the preference store.
class RecentTargetUidsRepository
{
public:
    static constexpr qsizetype maxEntries = 4;
    static inline const QString preferenceKey = QStringLiteral("recent_target_uids");

    using StoreSource = std::function<std::shared_ptr<platform::PreferenceStore>()>;

    // The store is obtained at each call, so a store that cannot open fails that call only.
    explicit RecentTargetUidsRepository(StoreSource store);

    // The first valid entries as stored. Fails when the stored value is not a list of texts.
    [[nodiscard]] QCoro::Task<QStringList> load() const;

    // Puts the UID at the head and writes the list back; a text that is not a UID changes nothing.
    [[nodiscard]] QCoro::Task<> remember(QString uid) const;

private:
    StoreSource m_store;
};

extern const state::Provider<std::shared_ptr<const RecentTargetUidsRepository>> recentTargetUidsRepositoryProvider;
extern const state::AsyncProvider<QStringList> recentTargetUidsProvider;

} // namespace zantrel
